import { describe, expect, it } from "vitest";

import { ADMISSION_TOKEN_PREFIX } from "../tickets/ticketPrinter";
import {
  admissionLookupHash,
  CameraRepeatFilter,
  classifyScan,
  localVerdict,
  normaliseReferenceCode,
  ScannerBuffer,
  type LocalTicket,
  type ScanKey,
} from "./checkInRules";

const TOKEN = "tvk_ticket_0001ABCDEFGHJKLMNP";

describe("scanner buffer", () => {
  type Step = [key: string, at: number, extra?: Partial<ScanKey>];
  const feed = (steps: Step[]) => {
    const buffer = new ScannerBuffer();
    const scans: string[] = [];
    for (const [key, at, extra] of steps) {
      const r = buffer.press({ key, ctrlKey: false, altKey: false, metaKey: false, inField: false, onBody: true, ...extra }, at);
      if (r.scan !== null) scans.push(r.scan);
    }
    return scans;
  };
  const typed = (text: string, start: number, step = 10): Step[] => [...text].map((c, i) => [c, start + i * step]);

  it.each<{ name: string; steps: Step[]; want: string[] }>([
    { name: "Enter ends a scan", steps: [...typed("ABCD", 1000), ["Enter", 1040]], want: ["ABCD"] },
    { name: "Tab ends a scan", steps: [...typed("ABCDE", 1000), ["Tab", 1050]], want: ["ABCDE"] },
    { name: "three characters are too few", steps: [...typed("ABC", 1000), ["Enter", 1030]], want: [] },
    { name: "a 500 ms gap clears what came before", steps: [...typed("XYZW", 1000), ...typed("ABCD", 1531), ["Enter", 1570]], want: ["ABCD"] },
    { name: "a gap of exactly 500 ms keeps the buffer", steps: [...typed("AB", 1000), ["C", 1510], ["D", 1520], ["Enter", 1530]], want: ["ABCD"] },
    { name: "Enter more than 500 ms after the last character is no scan", steps: [...typed("ABCD", 1000), ["Enter", 1531]], want: [] },
    {
      name: "presses with Ctrl, Alt or Meta are ignored",
      steps: [["A", 1000], ["c", 1010, { ctrlKey: true }], ["B", 1020], ["x", 1030, { altKey: true }], ["C", 1040], ["v", 1045, { metaKey: true }], ["D", 1050], ["Enter", 1060]],
      want: ["ABCD"],
    },
    { name: "a press in an input field clears the buffer", steps: [...typed("ABCD", 1000), ["E", 1050, { inField: true }], ["Enter", 1060]], want: [] },
    { name: "keys like Shift do not count", steps: [["A", 1000], ["Shift", 1005], ["B", 1010], ["C", 1020], ["D", 1030], ["Enter", 1040]], want: ["ABCD"] },
  ])("$name", ({ steps, want }) => {
    expect(feed(steps)).toEqual(want);
  });

  it("keeps at most 512 characters", () => {
    const steps: Step[] = [...Array(600)].map((_, i) => ["a", 1000 + i]);
    const scans = feed([...steps, ["Enter", 1600]]);
    expect(scans[0]).toHaveLength(512);
  });

  it("prevents the default only for Enter, Tab and presses on the page body", () => {
    const b = new ScannerBuffer();
    const base = { ctrlKey: false, altKey: false, metaKey: false, inField: false };
    expect(b.press({ ...base, key: "A", onBody: false }, 0).preventDefault).toBe(false);
    expect(b.press({ ...base, key: "B", onBody: true }, 10).preventDefault).toBe(true);
    b.press({ ...base, key: "C", onBody: false }, 20);
    b.press({ ...base, key: "D", onBody: false }, 30);
    expect(b.press({ ...base, key: "Enter", onBody: false }, 40)).toEqual({ handled: true, preventDefault: true, scan: "ABCD" });
  });
});

describe("scan classification", () => {
  it("uses the ticket print's one prefix", () => {
    expect(TOKEN.startsWith(ADMISSION_TOKEN_PREFIX)).toBe(true);
    expect(ADMISSION_TOKEN_PREFIX).toHaveLength(11);
  });
  it.each([
    { name: "a bare token", text: `  ${TOKEN} `, want: { kind: "token", token: TOKEN } },
    { name: "a token at the end of a URL", text: `https://karte.example/t/${TOKEN}`, want: { kind: "token", token: TOKEN } },
    { name: "a token followed by white space", text: `see ${TOKEN} here`, want: { kind: "token", token: TOKEN } },
    { name: "a token glued to more text is no token", text: `${TOKEN}?x=1`, want: { kind: "invalid" } },
    { name: "a body of 15 characters", text: `${ADMISSION_TOKEN_PREFIX}testPrintSample`, want: { kind: "invalid" } },
    { name: "a body of 33 characters", text: `${ADMISSION_TOKEN_PREFIX}${"A".repeat(33)}`, want: { kind: "invalid" } },
    { name: "Cyrillic letters", text: "еуые_ешслуе_0001", want: { kind: "layout" } },
    { name: "the prefix with its underscores replaced", text: TOKEN.replace(/_/g, "?"), want: { kind: "layout" } },
    { name: "the same, upper-cased", text: TOKEN.replace(/_/g, "-").toUpperCase(), want: { kind: "layout" } },
    { name: "plain garbage", text: "hello world", want: { kind: "invalid" } },
  ])("$name", ({ text, want }) => {
    expect(classifyScan(text)).toEqual(want);
  });
  it.each([
    [" scr-260526-8fk2m7 ", "SCR-260526-8FK2M7"],
    ["SCR 2605 26-8FK2M7", "SCR260526-8FK2M7"],
  ])("normalises the reference code %j", (code, want) => {
    expect(normaliseReferenceCode(code)).toBe(want);
  });
});

describe("camera repeats", () => {
  it("ignores the same token within 3 s of its last sighting", () => {
    const f = new CameraRepeatFilter();
    expect([f.accept("a", 0), f.accept("a", 2000), f.accept("a", 4500), f.accept("a", 7600), f.accept("b", 7601)]).toEqual([true, false, false, true, true]);
  });
});

describe("local verdict", () => {
  const statuses = [
    { id: "st-sold", code: "sold" },
    { id: "st-voided", code: "voided" },
    { id: "st-cancelled", code: "cancelled" },
    { id: "st-reserved", code: "reserved" },
  ];
  const seats = [{ id: "seat-1", seat_row: "3", seat_number: "7" }];
  const ticket = (patch: Partial<LocalTicket>): LocalTicket => ({
    id: "tk-1",
    display_id: "d1",
    seat_id: "seat-1",
    status_id: "st-sold",
    admitted_at: null,
    reference_code: "SCR-1",
    snapshot_event_name: "Hamlet",
    snapshot_section_title: "Parter",
    contact_name: "Ana",
    admission_lookup_hash: null,
    ...patch,
  });
  it.each([
    { name: "a sold ticket of the display is valid", t: ticket({}), queued: [], want: "valid" },
    { name: "no status row → denied", t: ticket({ status_id: "st-gone" }), queued: [], want: "denied" },
    { name: "another display before the status", t: ticket({ display_id: "d2", status_id: "st-voided" }), queued: [], want: "wrong_display" },
    { name: "voided and admitted → voided", t: ticket({ status_id: "st-voided", admitted_at: "2026-03-05T18:00:00Z" }), queued: [], want: "voided" },
    { name: "cancelled → voided", t: ticket({ status_id: "st-cancelled" }), queued: [], want: "voided" },
    { name: "reserved → not_sold", t: ticket({ status_id: "st-reserved" }), queued: [], want: "not_sold" },
    { name: "admitted on the server copy", t: ticket({ admitted_at: "2026-03-05T18:00:00Z" }), queued: [], want: "already_admitted" },
    { name: "a second offline scan, from the queued entry", t: ticket({}), queued: ["tk-1"], want: "already_admitted" },
  ])("$name", ({ t, queued, want }) => {
    expect(localVerdict(t, "d1", statuses, seats, new Set(queued)).status).toBe(want);
  });
  it("carries the seat and the snapshot fields", () => {
    expect(localVerdict(ticket({}), "d1", statuses, seats, new Set())).toMatchObject({ seatRow: "3", seatNumber: "7", snapshotEventName: "Hamlet", referenceCode: "SCR-1", offline: true });
  });
});

describe("lookup hash", () => {
  it("is the lower-hex SHA-256 of the label and the token", async () => {
    // printf '%s' 'tvk-admission:tvk_ticket_0001ABCDEFGHJKLMNP' | sha256sum
    expect(await admissionLookupHash(TOKEN)).toBe("492eeb101dfaa127bebd1dfe6f3851149139717fca89ce7f18b9589fa16e35ba");
  });
});

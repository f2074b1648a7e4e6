import { describe, expect, it } from "vitest";

import type { OutboxEntry, OutboxRun, OutboxConflict } from "../../offline/outbox";
import type { Row } from "../../offline/rowSets";
import { admissionLookupHash } from "./checkInRules";
import { CHECK_IN_KIND, OfflineCheckIn } from "./offlineCheckIn";

const TOKEN = "tvk_ticket_0001ABCDEFGHJKLMNP";

async function setup() {
  const tickets: Row[] = [
    { id: "tk-1", display_id: "d1", seat_id: "seat-1", status_id: "st-sold", admitted_at: null, reference_code: "SCR-1", snapshot_event_name: "Hamlet", snapshot_section_title: "Parter", contact_name: null, admission_lookup_hash: await admissionLookupHash(TOKEN) },
  ];
  const rows: Record<string, Row[]> = { "checkin-tickets": tickets, "checkin-seats": [{ id: "seat-1", seat_row: "A", seat_number: "4" }], "ticket-statuses": [{ id: "st-sold", code: "sold" }] };
  const entries: OutboxEntry[] = [];
  const handlers = new Map<string, { run: OutboxRun; onConflict?: OutboxConflict | undefined }>();
  const outbox = {
    enqueue: async (kind: string, payload: unknown) => {
      entries.push({ id: entries.length + 1, kind, payload, createdAt: "", attempts: 0, lastError: null, organizationId: "org", userId: null });
      return entries.length;
    },
    list: async (kind?: string) => entries.filter((e) => !kind || e.kind === kind),
    register: (kind: string, run: OutboxRun, options: { onConflict?: OutboxConflict } = {}) => void handlers.set(kind, { run, onConflict: options.onConflict }),
  };
  const source = { readRows: async (shape: string) => rows[shape] ?? [], warm: () => {}, load: async () => [] };
  const offline = new OfflineCheckIn(source, outbox, () => new Date("2026-03-05T18:00:00.000Z"));
  return { offline, entries, handlers };
}

describe("offline check-in", () => {
  it("admits once and answers already_admitted from the queued entry, before any upload", async () => {
    const { offline, entries } = await setup();
    expect(await offline.checkInTokenOffline("d1", TOKEN, "Door 1")).toMatchObject({ status: "admitted", ticketId: "tk-1", seatRow: "A", seatNumber: "4", admittedAt: "2026-03-05T18:00:00.000Z", offline: true });
    expect(await offline.checkInTokenOffline("d1", TOKEN, "Door 1")).toMatchObject({ status: "already_admitted" });
    expect(entries.map((e) => [e.kind, e.payload])).toEqual([
      [CHECK_IN_KIND, { displayId: "d1", token: TOKEN, admittedSource: "desktop_scanner_offline", admittedDevice: "Door 1", ticketId: "tk-1", scannedAt: "2026-03-05T18:00:00.000Z" }],
    ]);
  });

  it("refuses another display's ticket and unknown tokens without queueing", async () => {
    const { offline, entries } = await setup();
    expect((await offline.checkInTokenOffline("d2", TOKEN, "x")).status).toBe("wrong_display");
    expect((await offline.checkInTokenOffline("d1", "tvk_ticket_ZZZZZZZZZZZZZZZZ", "x")).status).toBe("invalid_token");
    expect((await offline.checkInTokenOffline("d1", "garbage", "x")).status).toBe("invalid_token");
    expect((await offline.lookupReferenceOffline("d1", "nope")).status).toBe("not_found");
    expect(entries).toEqual([]);
  });

  it("admits a confirmed reference code with its normalised form", async () => {
    const { offline, entries } = await setup();
    expect((await offline.lookupReferenceOffline("d1", " scr-1 ")).status).toBe("valid");
    expect((await offline.checkInReferenceOffline("d1", " scr-1 ", "x")).status).toBe("admitted");
    expect(entries[0]!.payload).toMatchObject({ referenceCode: "SCR-1", confirmManual: true });
  });

  it("replays an entry, and warns with the ticket when it was admitted on another device", async () => {
    const { offline, handlers } = await setup();
    const duplicates: string[] = [];
    const sent: unknown[] = [];
    let answer = "admitted";
    offline.registerCheckInReplay(async (input) => {
      sent.push(input);
      return { status: answer };
    }, (id) => duplicates.push(id));
    const handler = handlers.get(CHECK_IN_KIND)!;
    const payload = { displayId: "d1", token: TOKEN, admittedSource: "desktop_scanner_offline", admittedDevice: "Door 1", ticketId: "tk-1", scannedAt: "" };
    expect(await handler.run(payload, {} as OutboxEntry)).toBe("done");
    answer = "already_admitted";
    expect(await handler.run(payload, {} as OutboxEntry)).toBe("conflict");
    handler.onConflict!(payload, {} as OutboxEntry);
    expect(duplicates).toEqual(["tk-1"]);
    expect(sent[0]).toEqual({ displayId: "d1", token: TOKEN, admittedSource: "desktop_scanner_offline", admittedDevice: "Door 1" });
  });
});

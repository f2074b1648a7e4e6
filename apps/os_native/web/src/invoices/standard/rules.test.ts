import { describe, expect, it } from "vitest";

import { emptyLine } from "../lines";
import { buildInvoiceRecord } from "../record";
import { addDays, belgradeDate, dueBeforeIssue, earliestDue, termDays } from "./dueDate";
import { creationChecklist, formKind, sentKind, titleKey } from "./formChoice";
import { dialogStep, listStep, stepLine } from "./lineSteps";
import { followedSwitch, sefStateOf, switchStep, type SefState, type SwitchState } from "./sefSwitch";
import { clampStep, nextBlocked } from "./wizard";

describe("due dates", () => {
  it.each([
    // 23:30 UTC in winter is 00:30 of the next day in Belgrade, in summer 01:30.
    ["2026-01-31T23:30:00Z", "2026-02-01"],
    ["2026-07-10T23:30:00Z", "2026-07-11"],
    ["2026-07-10T21:59:59Z", "2026-07-10"],
    ["2026-03-29T00:30:00Z", "2026-03-29"],
  ])("the Belgrade date of %s is %s", (at, date) => {
    expect(belgradeDate(new Date(at))).toBe(date);
  });

  it.each([
    ["2026-01-15", 30, "2026-02-14"],
    ["2026-01-31", 30, "2026-03-02"],
    ["2028-02-15", 15, "2028-03-01"],
    ["2026-12-20", 15, "2027-01-04"],
    // Across the spring clock change the day count stays whole.
    ["2026-03-20", 15, "2026-04-04"],
  ])("%s + %i days is %s", (date, days, due) => {
    expect(addDays(date, days)).toBe(due);
    expect(termDays(date, due)).toBe(days);
  });

  it("the earliest due date of an issue at 23:30 UTC is the next Belgrade day, +30 days across the month end", () => {
    const earliest = earliestDue(new Date("2026-01-31T23:30:00Z"), new Date());
    expect(earliest).toBe("2026-02-01");
    expect(addDays(earliest, 30)).toBe("2026-03-03");
    expect(earliestDue(null, new Date("2026-05-05T10:00:00Z"))).toBe("2026-05-05");
  });

  it.each([
    ["2026-02-01", "2026-01-31", true],
    ["2026-02-01", "2026-02-01", false],
    ["2026-02-01", "2026-03-03", false],
    ["2026-02-01", "", false],
  ])("issued %s, due %j: before the issue date %s", (issue, due, before) => {
    expect(dueBeforeIssue(issue, due)).toBe(before);
  });
});

describe("the e-invoicing switch", () => {
  const answer = (status: "registered" | "not_registered" | "unknown", verified: boolean) => ({ status, verified });

  it.each<[string, string, SefState | null, boolean]>([
    ["no buyer TIN", "", null, false],
    ["registered", "101234569", sefStateOf(false, answer("registered", true)), true],
    ["not registered", "105550123", sefStateOf(false, answer("not_registered", true)), false],
    ["unverified", "111111111", sefStateOf(false, answer("registered", false)), true],
    ["a failed check", "111111111", sefStateOf(false, undefined), true],
  ])("%s", (_name, tin, state, on) => {
    const start: SwitchState = { on: !on, byHand: false };
    expect(switchStep(start, { kind: "follow", value: followedSwitch(tin, state) }).on).toBe(on);
  });

  it("waits while the check runs", () => {
    expect(sefStateOf(true, undefined)).toBe("checking");
    expect(followedSwitch("101234569", "checking")).toBeNull();
    expect(switchStep({ on: false, byHand: false }, { kind: "follow", value: null })).toEqual({ on: false, byHand: false });
  });

  it("changed by hand it stays until another buyer is chosen", () => {
    let s: SwitchState = { on: false, byHand: false };
    s = switchStep(s, { kind: "follow", value: followedSwitch("101234569", "registered") });
    expect(s.on).toBe(true);
    s = switchStep(s, { kind: "hand", on: false });
    s = switchStep(s, { kind: "follow", value: followedSwitch("101234569", "registered") });
    expect(s.on).toBe(false);
    s = switchStep(s, { kind: "buyer" });
    s = switchStep(s, { kind: "follow", value: followedSwitch("106000001", "registered") });
    expect(s.on).toBe(true);
  });

  it("a currency other than RSD turns e-invoicing off and sends a plain invoice", () => {
    expect(switchStep({ on: true, byHand: true }, { kind: "off" }).on).toBe(false);
    expect(sentKind({ mode: "standard", sendToSef: true, currency: "EUR" })).toBe("basic");
    expect(sentKind({ mode: "standard", sendToSef: true, currency: "RSD" })).toBe("efaktura");
    expect(sentKind({ editingKind: "efaktura", mode: "standard", sendToSef: false, currency: "RSD" })).toBe("efaktura");
  });
});

describe("the wizard", () => {
  it.each([
    [0, 1],
    [1, 1],
    [2, 2],
    [3, 3],
    [4, 3],
    [-2, 1],
    [2.7, 2],
    [Number.NaN, 1],
  ])("step %d is clamped to %d", (step, clamped) => {
    expect(clampStep(step)).toBe(clamped);
  });

  it.each([
    [1, { efaktura: true, hasPartner: false, lineCount: 0 }, "invoices.wizardPartnerRequired"],
    [1, { efaktura: true, hasPartner: true, lineCount: 0 }, null],
    [1, { efaktura: false, hasPartner: false, lineCount: 0 }, null],
    [2, { efaktura: false, hasPartner: true, lineCount: 0 }, "invoices.mobileNeedItem"],
    [2, { efaktura: false, hasPartner: true, lineCount: 1 }, null],
    [3, { efaktura: true, hasPartner: false, lineCount: 0 }, null],
  ])("on step %d with %j Next is held back by %s", (step, state, reason) => {
    expect(nextBlocked(step, state)).toBe(reason);
  });
});

describe("the narrow steppers", () => {
  it.each([
    [2.5, 1, 3, 3],
    [2.5, -1, 1, 2],
    [1, -1, 0, 1],
    [0.4, -1, 0, 1],
    [0.4, 1, 1, 1],
  ])("quantity %d stepped by %d: %d in the list, %d in the dialog", (q, by, inList, inDialog) => {
    expect(listStep(q, by as 1 | -1)).toBe(inList);
    expect(dialogStep(q, by as 1 | -1)).toBe(by < 0 ? inDialog : Math.max(1, Math.floor(q) + 1));
  });

  it("a line stepped to 0 leaves the list, another keeps its recomputed total", () => {
    const a = { ...emptyLine(() => 1), itemName: "A", quantity: "1", unitPrice: "10", totalAmount: "10.00", tax: "20" };
    const b = { ...emptyLine(() => 2), itemName: "B", quantity: "2", unitPrice: "5", totalAmount: "10.00", tax: "20" };
    expect(stepLine([a, b], 0, -1).map((l) => l.itemName)).toEqual(["B"]);
    expect(stepLine([a, b], 1, 1)[1]).toMatchObject({ quantity: "3", totalAmount: "15.00" });
  });
});

describe("form choice and checklist", () => {
  it.each([
    [{ editing: null, intent: null, pageIntent: "invoice" as const, wide: true }, "standard"],
    [{ editing: null, intent: "issue_einvoice" as const, pageIntent: "invoice" as const, wide: true }, "efaktura"],
    [{ editing: null, intent: "issue_invoice" as const, pageIntent: "invoice" as const, wide: true }, "fiscal"],
    [{ editing: { processingKind: "efaktura", state: "draft" }, pageIntent: "invoice" as const, wide: true }, "standard"],
    [{ editing: { processingKind: "efaktura", state: "draft" }, pageIntent: "invoice" as const, wide: false }, "efaktura"],
    [{ editing: { processingKind: "efaktura", state: "final" }, pageIntent: "invoice" as const, wide: true }, "efaktura"],
  ])("%j opens the %s form", (state, kind) => {
    expect(formKind(state)).toBe(kind);
  });

  it("names the title and lists what is still missing", () => {
    expect(titleKey(false, "purchase", false)).toBe("invoices.formHeaderCreatePurchaseInvoice");
    expect(titleKey(true, "sales", true)).toBe("invoices.formHeaderEditSalesFiscal");
    const items = creationChecklist({ direction: "sales", buyerTin: "101234569", supplierPicked: false, efaktura: true, sefRegistered: false, lines: [{ tax: "20" }, { tax: "" }] });
    expect(items.map((i) => [i.key, i.done])).toEqual([
      ["invoices.newPreflightBuyerTin", true],
      ["invoices.newPreflightSef", false],
      ["invoices.newPreflightLines", true],
      ["invoices.newPreflightTaxes", false],
    ]);
  });
});

describe("refusals of e-invoicing processing", () => {
  function form(fields: Record<string, string>): FormData {
    const data = new FormData();
    const all = { processingKind: "efaktura", submitIntent: "process", direction: "sales", amount: "120.00", "items[0].itemName": "Usluga", "items[0].quantity": "1", "items[0].unitPrice": "120", "items[0].tax": "20", ...fields };
    Object.entries(all).forEach(([k, v]) => data.set(k, v));
    return data;
  }
  it.each([
    [{ buyerTin: "" }, "invoices.formErrorBuyerTinEfaktura"],
    [{ direction: "purchase", supplierTin: "" }, "invoices.formErrorSupplierTinEfaktura"],
    [{ buyerTin: "101234569" }, null],
    // Saving a draft needs no TIN yet.
    [{ buyerTin: "", submitIntent: "save" }, null],
  ])("%j → %s", (fields, error) => {
    const built = buildInvoiceRecord(form(fields));
    expect(built.ok ? null : built.error).toBe(error);
  });
});

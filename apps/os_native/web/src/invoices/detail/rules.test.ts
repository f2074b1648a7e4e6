import { describe, expect, it } from "vitest";

import { daysUntil, dueLine, missingButtonText, moreThanOwed, nextStep, offeredActions, paymentInput, plausibleEmail, type OfferInput, type Offers } from "./rules";

const on = (names: readonly (keyof Offers)[]): Offers => {
  const all: Offers = { fiscalize: false, fiscalCopy: false, fiscalRefund: false, retry: false, sendToSef: false, finalize: false, cancel: false };
  for (const n of names) {
    all[n] = true;
  }
  return all;
};

const base: OfferInput = { direction: "sales", processingKind: "fiscalization", state: "final", online: true, offlineReady: false };

describe("offeredActions", () => {
  const cases: [string, Partial<OfferInput>, (keyof Offers)[]][] = [
    ["online final sales receipt", {}, ["fiscalize", "fiscalCopy", "fiscalRefund", "retry"]],
    ["online draft receipt", { state: "draft" }, []],
    ["online cancelled receipt", { state: "cancelled" }, []],
    ["online purchase receipt", { direction: "purchase" }, []],
    ["online final e-invoice", { processingKind: "efaktura" }, ["sendToSef"]],
    ["online final e-invoice already on SEF: no cancel either", { processingKind: "efaktura", efakturaStatus: "Sent" }, ["sendToSef"]],
    ["online purchase e-invoice", { processingKind: "efaktura", direction: "purchase" }, []],
    ["online final basic", { processingKind: "basic" }, ["sendToSef", "cancel"]],
    ["an unknown kind counts as basic", { processingKind: "other" }, ["sendToSef", "cancel"]],
    ["online final basic submitted to SEF", { processingKind: "basic", efakturaStatus: "Approved" }, ["sendToSef"]],
    ["online final basic rejected on SEF can be cancelled", { processingKind: "basic", efakturaStatus: "Rejected" }, ["sendToSef", "cancel"]],
    ["online draft basic", { processingKind: "basic", state: "draft" }, ["finalize"]],
    ["online cancelled basic", { processingKind: "basic", state: "cancelled" }, []],
    ["online purchase basic final", { processingKind: "basic", direction: "purchase" }, ["cancel"]],
    ["offline, signing not ready, flags set", { online: false, offlineCopyable: true, offlineRefundable: true }, []],
    ["offline, ready, no flags", { online: false, offlineReady: true }, []],
    ["offline, ready, copyable", { online: false, offlineReady: true, offlineCopyable: true }, ["fiscalCopy"]],
    ["offline, ready, refundable", { online: false, offlineReady: true, offlineRefundable: true }, ["fiscalRefund"]],
    ["offline, ready, both", { online: false, offlineReady: true, offlineCopyable: true, offlineRefundable: true }, ["fiscalCopy", "fiscalRefund"]],
    ["offline basic final: nothing", { online: false, offlineReady: true, processingKind: "basic" }, []],
    ["offline e-invoice: nothing", { online: false, offlineReady: true, processingKind: "efaktura" }, []],
    ["offline purchase receipt refundable: nothing", { online: false, offlineReady: true, direction: "purchase", offlineRefundable: true }, []],
    ["queued sale: only the refund", { offlineDetail: true, online: false, offlineReady: true, offlineCopyable: true, offlineRefundable: true }, ["fiscalRefund"]],
    ["queued sale seen online: still only the refund", { offlineDetail: true, online: true, offlineReady: true, offlineCopyable: true, offlineRefundable: true }, ["fiscalRefund"]],
    ["queued sale not refundable", { offlineDetail: true, online: false, offlineReady: true, offlineCopyable: true }, []],
    ["queued sale, signing not ready", { offlineDetail: true, online: false, offlineReady: false, offlineRefundable: true }, []],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(offeredActions({ ...base, ...input })).toEqual(on(expected));
  });
});

describe("missingButtonText", () => {
  const t = (key: string) => ({ "actionsModal.fiscalize.payments": "Payments", "actionsModal.fiscalize.transactionType": "Transaction type" })[key] ?? `?${key}`;
  it("labels the known names and keeps the others", () => {
    expect(missingButtonText("Fiscalize receipt", ["payments", "transactionType"], t)).toBe("Fiscalize receipt (missing: Payments, Transaction type)");
    expect(missingButtonText("Send to SEF", ["somethingNew"], t)).toBe("Send to SEF (missing: somethingNew)");
  });
});

describe("days to a due date across a change of time", () => {
  // Belgrade moves to summer time on 29 March 2026 and back on 25 October 2026.
  const cases: [string, string, string, number][] = [
    ["just after midnight on the March change day, due the day before", "2026-03-28T23:30:00Z", "2026-03-28", -1],
    ["just after midnight on the March change day, due that day", "2026-03-28T23:30:00Z", "2026-03-29", 0],
    ["just after midnight on the March change day, due the next day", "2026-03-28T23:30:00Z", "2026-03-30", 1],
    ["late in the evening of the March change day, due the next day", "2026-03-29T21:45:00Z", "2026-03-30", 1],
    ["late in the evening of the March change day, due the day before", "2026-03-29T21:45:00Z", "2026-03-28", -1],
    ["just after midnight on the October change day, due the day before", "2026-10-24T22:30:00Z", "2026-10-24", -1],
    ["just after midnight on the October change day, due that day", "2026-10-24T22:30:00Z", "2026-10-25", 0],
    ["late in the evening of the October change day, due that day", "2026-10-25T22:45:00Z", "2026-10-25", 0],
    ["late in the evening of the October change day, due the next day", "2026-10-25T22:45:00Z", "2026-10-26", 1],
  ];
  it.each(cases)("%s", (_name, now, due, days) => {
    expect(daysUntil(due, new Date(now))).toBe(days);
  });

  it("reads the due line from the days, and none for a paid invoice", () => {
    const now = new Date("2026-03-29T10:00:00Z");
    expect(dueLine("2026-03-31", "unpaid", now)).toEqual({ key: "invoices.detailsDueIn", days: 2 });
    expect(dueLine("2026-03-29", "unpaid", now)).toEqual({ key: "invoices.detailsDueToday" });
    expect(dueLine("2026-03-27", "partially_paid", now)).toEqual({ key: "invoices.detailsOverdueBy", days: 2 });
    expect(dueLine("2026-03-27", "paid", now)).toBeNull();
    expect(dueLine(null, "unpaid", now)).toEqual({ key: "invoices.detailsDueOnIssue" });
  });
});

describe("nextStep", () => {
  const now = new Date("2026-03-10T09:00:00Z");
  const plain = { direction: "sales", state: "final", processingKind: "basic", issuedAt: "2026-03-01T09:00:00Z", events: [] };
  const cases: [string, Parameters<typeof nextStep>[0], ReturnType<typeof nextStep>][] = [
    ["due yesterday and unpaid: overdue by one day, with the reminder", { ...plain, paymentStatus: "unpaid", dueDate: "2026-03-09" }, { title: "nextOverdueTitle", values: { days: 1 }, desc: "nextOverdueDesc", action: "reminder" }],
    ["due today and partially paid: awaiting payment", { ...plain, paymentStatus: "partially_paid", dueDate: "2026-03-10" }, { title: "nextAwaitingPaymentTitle", desc: "nextAwaitingPaymentDesc", values: { date: "2026-03-10" }, action: "email" }],
    ["unpaid without a due date counts from the issue date", { ...plain, paymentStatus: "unpaid", dueDate: null }, { title: "nextOverdueTitle", values: { days: 9 }, desc: "nextOverdueDesc", action: "reminder" }],
    ["paid", { ...plain, paymentStatus: "paid", dueDate: "2026-03-01" }, { title: "nextPaidTitle" }],
    ["overpaid", { ...plain, paymentStatus: "overpaid" }, { title: "nextPaidTitle" }],
    ["payment not tracked", { ...plain, paymentStatus: null }, { title: "nextFinalTitle", desc: "nextFinalDesc", action: "email" }],
    ["purchase", { ...plain, direction: "purchase", paymentStatus: "unpaid" }, null],
    ["draft", { ...plain, state: "draft" }, { title: "nextDraftTitle", desc: "nextDraftDesc" }],
    ["cancelled", { ...plain, state: "cancelled", paymentStatus: "unpaid" }, { title: "nextCancelledTitle" }],
    [
      "a failed SEF send shows its detail",
      { ...plain, processingKind: "efaktura", efakturaStatus: "", paymentStatus: "unpaid", events: [{ kind: "sef_sent", at: "2026-03-02", actorName: null, detail: "1" }, { kind: "sef_send_failed", at: "2026-03-03", actorName: null, detail: "Buyer not registered" }] },
      { title: "nextSefFailedTitle", detail: "Buyer not registered" },
    ],
    [
      "a SEF send that succeeded after a failure waits for the buyer",
      { ...plain, processingKind: "efaktura", efakturaStatus: "Sent", events: [{ kind: "sef_send_failed", at: "2026-03-02", actorName: null, detail: "x" }, { kind: "sef_sent", at: "2026-03-03", actorName: null, detail: "7" }] },
      { title: "nextSefWaitingTitle", desc: "nextSefWaitingDesc", action: "email" },
    ],
    ["SEF pending without an event", { ...plain, processingKind: "efaktura", efakturaStatus: "Pending" }, { title: "nextSefFailedTitle", desc: "nextSefFailedDesc" }],
    ["SEF rejected with its reason", { ...plain, processingKind: "efaktura", efakturaStatus: "Rejected", events: [{ kind: "sef_rejected", at: "2026-03-03", actorName: null, detail: "Wrong price" }] }, { title: "nextSefRejectedTitle", detail: "Wrong price" }],
    ["SEF storno", { ...plain, processingKind: "efaktura", efakturaStatus: "Storno" }, { title: "nextSefCancelledTitle" }],
    ["SEF approved goes on to the payment", { ...plain, processingKind: "efaktura", efakturaStatus: "Approved", paymentStatus: "paid" }, { title: "nextPaidTitle" }],
    ["failed fiscal receipt with its reason", { ...plain, processingKind: "fiscalization", fiscalStatus: "failed", events: [{ kind: "fiscalization_failed", at: "2026-03-03", actorName: null, detail: "PIN required" }] }, { title: "nextFiscalFailedTitle", detail: "PIN required" }],
    ["fiscalized receipt", { ...plain, processingKind: "fiscalization", fiscalStatus: "fiscalized", paymentStatus: "unpaid" }, { title: "nextDoneTitle", desc: "nextFiscalDoneDesc" }],
    ["receipt not yet signed: no next step claims it is done", { ...plain, processingKind: "fiscalization", fiscalStatus: null }, null],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(nextStep(input, now)).toEqual(expected);
  });
});

describe("payment input", () => {
  it.each([
    ["100,00", 100],
    ["100.5", 100.5],
    [" 1 234,50 ", 1234.5],
    ["-20,00", -20],
    ["0,00", null],
    ["0", null],
    ["", null],
    ["abc", null],
    ["1,2,3", null],
    ["-", null],
  ] as const)("%j reads as %j", (text, value) => {
    expect(paymentInput(text)).toBe(value);
  });
});

describe("more than owed", () => {
  it.each([
    ["100.004", "100.00", false],
    ["100.005", "100.00", true],
    ["100.00", "100.00", false],
    ["1200.00", "1000.00", true],
  ] as const)("a line of %s against %s remaining: %s", (line, remaining, expected) => {
    expect(moreThanOwed(line, remaining)).toBe(expected);
  });
});

describe("plausibleEmail", () => {
  it.each([
    ["kupac@alfa.rs", true],
    ["  kupac@alfa.rs ", true],
    ["kupac@alfa", false],
    ["@alfa.rs", false],
    ["kupac alfa@x.rs", false],
  ] as const)("%j: %s", (text, ok) => {
    expect(plausibleEmail(text)).toBe(ok);
  });
});

import { describe, expect, it } from "vitest";

import { canAddPayment, canCancel, canSettle, historyLabel, progressPercent, refundable } from "./rules";
import { settleOrder, type OrderDetail, type SettleDeps } from "./settle";

type Linked = OrderDetail["linkedInvoices"][number];
const at = new Date("2026-03-01T09:00:00Z");
const linked = (id: string, fields: Partial<Linked>): Linked => ({
  id,
  invoiceType: 4,
  transactionType: 0,
  amount: "100.00",
  state: "final",
  issuedAt: at,
  sourceDocumentId: null,
  sourceDocumentRelation: null,
  fiscalStatus: "fiscalized",
  fiscalNumber: `N-${id}`,
  ...fields,
});
const order = (linkedInvoices: Linked[]): OrderDetail => ({
  id: "adv-1",
  organizationId: "org",
  customerId: null,
  status: "fully_paid",
  totalAmount: "100.00",
  notes: null,
  itemsLockedAt: at,
  userId: "u",
  createdAt: at,
  updatedAt: at,
  advancePaid: 100,
  remaining: 0,
  fiscalNumber: null,
  items: [],
  linkedInvoices,
});

// Every call the settle makes, in order; `fail` names the call that goes wrong.
function recorded(fail: { call: string; id?: string; how: "refuse" | "shown" } | null = null) {
  const calls: string[] = [];
  const hit = (call: string, id?: string) => fail !== null && fail.call === call && (fail.id === undefined || fail.id === id);
  const deps: SettleDeps = {
    settleAdvanceOrder: async ({ orderId, paymentType }) => {
      calls.push(`settle ${orderId} ${paymentType}`);
      if (hit("settle")) {
        throw new Error("Only a fully paid advance order can be settled");
      }
      return { refundInvoiceId: "inv-ar", settlementInvoiceId: "inv-ns" };
    },
    finalizeInvoice: async ({ id }) => {
      calls.push(`finalize ${id}`);
      if (hit("finalize", id)) {
        return { success: false, error: { message: "Invoice must be draft to be finalized. Current state: final" } };
      }
      return { success: true };
    },
    fiscalize: async (id, { printReceipt }) => {
      calls.push(`fiscalize ${id}${printReceipt ? " printed" : ""}`);
      if (hit("fiscalize", id)) {
        if (fail!.how === "refuse") {
          throw new Error("The fiscal device did not answer");
        }
        return false;
      }
      return true;
    },
    refresh: () => void calls.push("refresh"),
    leaveSettleView: () => void calls.push("leave"),
  };
  return { calls, deps };
}

describe("settling an advance order", () => {
  it.each([
    ["new drafts: the refund unprinted, then the sale printed", [], null, ["settle adv-1 2", "leave", "refresh", "finalize inv-ar", "fiscalize inv-ar", "refresh", "finalize inv-ns", "fiscalize inv-ns printed", "refresh"], { ok: true }],
    [
      "a settlement and its refund left by an earlier settle are reused",
      [linked("a1", {}), linked("ar", { transactionType: 1, state: "draft", fiscalStatus: null, sourceDocumentRelation: "advance_refund" }), linked("ns", { invoiceType: 0, state: "draft", fiscalStatus: null, sourceDocumentId: "ar", sourceDocumentRelation: "advance_settlement" })],
      null,
      ["leave", "refresh", "finalize ar", "fiscalize ar", "refresh", "finalize ns", "fiscalize ns printed", "refresh"],
      { ok: true },
    ],
    [
      "the refund already fiscalized: only the sale",
      [linked("a1", {}), linked("ar", { transactionType: 1, sourceDocumentRelation: "advance_refund" }), linked("ns", { invoiceType: 0, state: "final", fiscalStatus: "failed", sourceDocumentId: "ar", sourceDocumentRelation: "advance_settlement" })],
      null,
      ["leave", "refresh", "finalize ns", "fiscalize ns printed", "refresh"],
      { ok: true },
    ],
    [
      "a cancelled settlement is not reused",
      [linked("a1", {}), linked("old", { invoiceType: 0, state: "cancelled", fiscalStatus: null, sourceDocumentRelation: "advance_settlement" })],
      null,
      ["settle adv-1 2", "leave", "refresh", "finalize inv-ar", "fiscalize inv-ar", "refresh", "finalize inv-ns", "fiscalize inv-ns printed", "refresh"],
      { ok: true },
    ],
    ["the refund's fiscalization fails: the sale is not sent", [], { call: "fiscalize", id: "inv-ar", how: "shown" }, ["settle adv-1 2", "leave", "refresh", "finalize inv-ar", "fiscalize inv-ar", "refresh"], { ok: false, message: "Failed to settle order", shown: true }],
    ["a failure after the refund stops before the sale's receipt", [], { call: "fiscalize", id: "inv-ns", how: "refuse" }, ["settle adv-1 2", "leave", "refresh", "finalize inv-ar", "fiscalize inv-ar", "refresh", "finalize inv-ns", "fiscalize inv-ns printed", "refresh"], { ok: false, message: "The fiscal device did not answer" }],
    ["the settle refused: nothing else happens", [], { call: "settle", how: "refuse" }, ["settle adv-1 2"], { ok: false, message: "Only a fully paid advance order can be settled" }],
    // An earlier finalize went through: the document goes on to the device.
    ["an already final refund counts as finalized", [], { call: "finalize", id: "inv-ar", how: "refuse" }, ["settle adv-1 2", "leave", "refresh", "finalize inv-ar", "fiscalize inv-ar", "refresh", "finalize inv-ns", "fiscalize inv-ns printed", "refresh"], { ok: true }],
  ] as const)("%s", async (_name, invoices, fail, expected, outcome) => {
    const { calls, deps } = recorded(fail as never);
    expect(await settleOrder(order([...invoices]), 2, deps)).toEqual(outcome);
    expect(calls).toEqual(expected);
  });

  it("after a stop behind the refund, the next settle reuses the drafts and sends only the sale", async () => {
    const first = recorded({ call: "fiscalize", id: "inv-ns", how: "shown" });
    expect((await settleOrder(order([linked("a1", {})]), 1, first.deps)).ok).toBe(false);
    // What the order reads like afterwards: the refund signed, the sale final but not fiscalized.
    const after = order([
      linked("a1", {}),
      linked("inv-ar", { transactionType: 1, sourceDocumentRelation: "advance_refund", sourceDocumentId: "a1" }),
      linked("inv-ns", { invoiceType: 0, fiscalStatus: "failed", sourceDocumentId: "inv-ar", sourceDocumentRelation: "advance_settlement" }),
    ]);
    const second = recorded();
    expect(await settleOrder(after, 1, second.deps)).toEqual({ ok: true });
    expect(second.calls.filter((c) => c !== "refresh")).toEqual(["leave", "finalize inv-ns", "fiscalize inv-ns printed"]);
  });
});

describe("the order sheet's rules", () => {
  it.each([
    ["draft", 0, 100, true, true, false],
    ["partially_paid", 0, 100, true, true, false],
    ["partially_paid", 40, 60, false, true, false],
    ["fully_paid", 100, 0, false, false, true],
    ["settled", 100, 0, false, false, false],
    ["cancelled", 0, 100, false, false, false],
  ] as const)("%s, paid %d, remaining %d: cancel %s, new payment %s, settle %s", (status, advancePaid, remaining, cancel, payment, settle) => {
    const o = { status, advancePaid, remaining };
    expect([canCancel(o), canAddPayment(o), canSettle(o)]).toEqual([cancel, payment, settle]);
  });

  it.each([
    [{ invoiceType: 0, transactionType: 0, sourceDocumentRelation: "advance_settlement" }, "advances.detailLabelSettlement"],
    [{ invoiceType: 4, transactionType: 1, sourceDocumentRelation: "advance_refund" }, "advances.detailLabelAdvanceRefund"],
    [{ invoiceType: 4, transactionType: 0, sourceDocumentRelation: null }, "advances.detailLabelAdvance"],
    [{ invoiceType: 0, transactionType: 0, sourceDocumentRelation: null }, "advances.detailLabelInvoice"],
  ])("labels %j as %s", (invoice, key) => {
    expect(historyLabel(invoice)).toBe(key);
  });

  it("offers the refund of a fiscalized advance of an open order only", () => {
    expect(refundable({ status: "partially_paid" }, linked("a", { fiscalStatus: "success" }))).toBe(true);
    expect(refundable({ status: "partially_paid" }, linked("a", { fiscalStatus: "pending" }))).toBe(false);
    expect(refundable({ status: "partially_paid" }, linked("a", { transactionType: 1 }))).toBe(false);
    expect(refundable({ status: "settled" }, linked("a", {}))).toBe(false);
    expect([progressPercent({ advancePaid: 1, totalAmount: "3.00" }), progressPercent({ advancePaid: 0, totalAmount: "0.00" })]).toEqual([33, 0]);
  });
});

import { describe, expect, it, vi } from "vitest";

import type { BlockReason } from "../../fiscal/deviceStatus";
import { partialLimit, paymentList } from "../paymentEditor";
import { advanceCover, buildAdvanceRequest, issueAdvance, type AdvanceRequest, type IssueDeps } from "./issue";

function form(extra: Record<string, string> = {}, lines = true): FormData {
  const f = new FormData();
  const fields: Record<string, string> = {
    processingKind: "fiscalization",
    invoiceType: "4",
    transactionTypeNumeric: "0",
    submitIntent: "process",
    amount: "1500.00",
    issuedAt: "2026-03-01T08:00:00.000Z",
    buyerPartnerId: "partner-1",
    advertisement: "  Isporuka u petak ",
    buyerIdentificationKind: "10",
    buyerIdentificationValue: "101883300",
    paymentsJson: '[{"paymentType":1,"amount":400},{"paymentType":2,"amount":0}]',
    ...(lines
      ? {
          "items[0].itemName": "Sto",
          "items[0].quantity": "1",
          "items[0].unitPrice": "1000.004",
          "items[0].tax": "\u0402",
          "items[0].productId": "prod-1",
          "items[0].gtin": "",
          "items[1].itemName": "Knjiga",
          "items[1].quantity": "2",
          "items[1].unitPrice": "250",
          "items[1].discountPercent": "10",
          "items[1].tax": "\u0415",
        }
      : {}),
    ...extra,
  };
  Object.entries(fields).forEach(([k, v]) => f.append(k, v));
  return f;
}

describe("the advance request from the form", () => {
  it("carries the lines as order items, the positive payments and the buyer", () => {
    const built = buildAdvanceRequest(form());
    expect(built).toEqual({
      ok: true,
      request: {
        submitIntent: "process",
        orderId: null,
        customerId: "partner-1",
        advertisement: "Isporuka u petak",
        items: [
          { productId: "prod-1", itemName: "Sto", quantity: 1, unitPrice: 1000, discountPercent: null, taxLabel: "\u0402", gtin: null },
          { productId: null, itemName: "Knjiga", quantity: 2, unitPrice: 250, discountPercent: 10, taxLabel: "\u0415", gtin: null },
        ],
        payments: [{ paymentType: 1, amount: 400 }],
        issuedAt: new Date("2026-03-01T08:00:00.000Z"),
        buyerIdentificationKind: "10",
        buyerIdentificationValue: "101883300",
      },
    });
  });

  it.each([
    ["no lines", {}, false, "invoices.formErrorAdvanceNeedsItems"],
    ["payments that are not a list", { paymentsJson: "{}" }, true, "invoices.formErrorPaymentSplit"],
    ["process without a payment", { paymentsJson: "[]" }, true, "invoices.formErrorAdvanceNeedsAmount"],
    ["save with nothing paid on an existing order", { paymentsJson: "[]", submitIntent: "save", advanceOrderId: "adv-1" }, true, "invoices.formErrorAdvanceNeedsAmount"],
    ["payments above the total", { paymentsJson: '[{"paymentType":1,"amount":1000},{"paymentType":2,"amount":500.02}]' }, true, "invoices.formErrorAdvancePayment"],
    ["payments above an order's remaining amount", { advanceOrderId: "adv-1", amount: "300.00" }, true, "invoices.formErrorAdvancePayment"],
    ["0.01 only", { paymentsJson: '[{"paymentType":1,"amount":0.01}]' }, true, "invoices.formErrorAdvancePayment"],
  ])("refuses %s", (_name, extra, lines, error) => {
    expect(buildAdvanceRequest(form(extra, lines))).toEqual({ ok: false, error });
  });

  it("lets a new order be saved without a payment", () => {
    const built = buildAdvanceRequest(form({ paymentsJson: "", submitIntent: "save" }));
    expect(built.ok && built.request.payments).toEqual([]);
  });
});

describe("the partial payments of an advance", () => {
  it.each([
    // remaining of the order, typed amounts → what each type may hold, and what is sent
    [300, { 1: "250", 2: "100" }, 2, 50, [{ paymentType: 1, amount: 200 }, { paymentType: 2, amount: 100 }]],
    [300, { 1: "400" }, 1, 300, [{ paymentType: 1, amount: 300 }]],
    [300, { 1: "100", 3: "150", 2: "100" }, 2, 50, [{ paymentType: 1, amount: 50 }, { paymentType: 2, amount: 100 }, { paymentType: 3, amount: 150 }]],
    [null, { 1: "2000" }, 1, 1500, [{ paymentType: 1, amount: 1500 }]],
  ])("an order with %j left: %j", (remaining, amounts, type, limit, sent) => {
    const cover = advanceCover(remaining, 1500);
    expect(partialLimit(cover, amounts, type)).toBe(limit);
    expect(paymentList(amounts, [], cover, true)).toEqual(sent);
  });
});

describe("issuing an advance", () => {
  function deps(over: { block?: BlockReason | null; status?: string; fiscalized?: boolean } = {}) {
    const calls: string[] = [];
    const d: IssueDeps = {
      createAdvanceOrder: vi.fn(async () => (calls.push("create"), { id: "adv-9" })),
      issueAdvance: vi.fn(async () => (calls.push("issue"), { invoiceId: "inv-as", advanceOrderId: "adv-9" })),
      finalizeInvoice: vi.fn(async () => (calls.push("finalize"), { success: true })),
      fiscalize: vi.fn(async (_id: string, o: { printReceipt: boolean }) => (calls.push(`fiscalize${o.printReceipt ? " printed" : ""}`), over.fiscalized ?? true)),
      getAdvanceOrder: vi.fn(async () => (calls.push("read"), { status: over.status ?? "partially_paid" })),
      block: () => over.block ?? null,
    };
    return { d, calls };
  }
  const request = (extra: Partial<AdvanceRequest> = {}): AdvanceRequest => {
    const built = buildAdvanceRequest(form());
    if (!built.ok) {
      throw new Error(built.error);
    }
    return { ...built.request, ...extra };
  };

  it("without payments makes a draft order of the lines, with the advertisement as its notes", async () => {
    const { d, calls } = deps({ block: "pin_required" });
    expect(await issueAdvance(request({ submitIntent: "save", payments: [] }), d)).toEqual({ ok: true, kind: "order-created", orderId: "adv-9" });
    expect(calls).toEqual(["create"]);
    expect(d.createAdvanceOrder).toHaveBeenCalledWith({ customerId: "partner-1", notes: "Isporuka u petak", items: request().items });
  });

  it("process: the device check, the advance sale, finalize, fiscalize with the receipt, then the order", async () => {
    const { d, calls } = deps({ status: "fully_paid" });
    expect(await issueAdvance(request(), d)).toEqual({ ok: true, kind: "fiscalized", issued: { invoiceId: "inv-as", orderId: "adv-9" }, fullyPaid: true });
    expect(calls).toEqual(["issue", "finalize", "fiscalize printed", "read"]);
    expect(d.issueAdvance).toHaveBeenCalledWith({
      order: { customerId: "partner-1", notes: "Isporuka u petak", items: request().items },
      payments: [{ paymentType: 1, amount: 400 }],
      advertisement: "Isporuka u petak",
      issuedAt: "2026-03-01T08:00:00.000Z",
      buyerIdentificationKind: "10",
      buyerIdentificationValue: "101883300",
    });
  });

  it("on an existing order sends its id only; save stops at the draft", async () => {
    const { d, calls } = deps();
    expect(await issueAdvance(request({ orderId: "adv-3", submitIntent: "save" }), d)).toEqual({ ok: true, kind: "saved", issued: { invoiceId: "inv-as", orderId: "adv-9" } });
    expect(calls).toEqual(["issue"]);
    expect(d.issueAdvance).toHaveBeenCalledWith(expect.objectContaining({ orderId: "adv-3" }));
    expect(d.issueAdvance).toHaveBeenCalledWith(expect.not.objectContaining({ order: expect.anything() }));
  });

  it.each([
    ["pin_required", { ok: false, pinRequired: true }],
    ["card_disconnected", { ok: false, error: { key: "invoices.sdcCreateBlocked.card_disconnected" } }],
  ] as const)("a device blocked by %s issues nothing", async (block, outcome) => {
    const { d, calls } = deps({ block });
    expect(await issueAdvance(request(), d)).toEqual(outcome);
    expect(calls).toEqual([]);
  });

  it("a failed fiscalization keeps the advance sale, and the retry fiscalizes it instead of issuing another", async () => {
    const first = deps({ fiscalized: false });
    const failed = await issueAdvance(request(), first.d);
    expect(failed).toEqual({ ok: false, error: {}, issued: { invoiceId: "inv-as", orderId: "adv-9" } });
    const retry = deps();
    await issueAdvance(request(), retry.d, (failed as { issued: { invoiceId: string; orderId: string } }).issued);
    expect(retry.calls).toEqual(["finalize", "fiscalize printed", "read"]);
  });
});

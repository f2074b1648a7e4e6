// The double's advance orders through the real client: paid amounts and statuses that follow the
// documents' fiscal state, the settle's two drafts in their order, and the service's refusals.
import { describe, expect, it } from "vitest";

import { doubleForTests, programClient } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("advance orders in the double", () => {
  const bench = doubleForTests();
  const pos = () => (programClient(bench.origin) as unknown as { pos: Procs }).pos;
  const items = [
    { itemName: "Sto", quantity: 1, unitPrice: 1000, taxLabel: "\u0402" },
    { itemName: "Knjiga", quantity: 2, unitPrice: 250, taxLabel: "\u0415" },
  ];
  // An advance issued, finalized and signed by the "server".
  const payAdvance = async (orderId: string | null, amount: number) => {
    const api = pos();
    const issued = await api.issueAdvance!({ ...(orderId ? { orderId } : { order: { items } }), payments: [{ paymentType: 1, amount }] });
    await api.finalizeInvoice!({ id: issued.invoiceId, processingKind: "fiscalization" });
    await api.fiscalizeInvoice!({ id: issued.invoiceId });
    return issued as { invoiceId: string; advanceOrderId: string; advanceContinuation: boolean };
  };

  it("counts fiscalized advances, lists open orders only when asked, and settles in two drafts", async () => {
    const api = pos();
    const draft = await api.createAdvanceOrder!({ notes: "Nacrt", items });
    expect(draft).toMatchObject({ status: "draft", totalAmount: "1500.00", advancePaid: 0, remaining: 1500 });
    const first = await payAdvance(null, 600);
    const order = first.advanceOrderId;
    expect(await api.getAdvanceOrder!({ id: order })).toMatchObject({ status: "partially_paid", advancePaid: 600, remaining: 900 });
    await expect(api.issueAdvance!({ orderId: order, payments: [{ paymentType: 1, amount: 900.02 }] })).rejects.toThrow("exceeds the remaining 900.00");
    const second = await payAdvance(order, 900);
    expect(second.advanceContinuation).toBe(true);
    await expect(api.cancelAdvanceOrder!({ id: order })).rejects.toThrow("refund the advances first");

    const settled = await api.settleAdvanceOrder!({ orderId: order, paymentType: 1 });
    await api.finalizeInvoice!({ id: settled.settlementInvoiceId, processingKind: "fiscalization" });
    await expect(api.fiscalizeInvoice!({ id: settled.settlementInvoiceId })).rejects.toThrow("The advance refund must be fiscalized before the settlement");
    await api.finalizeInvoice!({ id: settled.refundInvoiceId, processingKind: "fiscalization" });
    await api.fiscalizeInvoice!({ id: settled.refundInvoiceId });
    await api.fiscalizeInvoice!({ id: settled.settlementInvoiceId });
    // The documents read as invoices like any other, the sale referencing the refund.
    const refund = await api.getInvoice!({ id: settled.refundInvoiceId });
    expect(await api.getInvoice!({ id: settled.settlementInvoiceId })).toMatchObject({ invoiceType: 0, referentDocumentNumber: refund.fiscalNumber, fiscalStatus: "fiscalized" });
    expect(refund).toMatchObject({ invoiceType: 4, transactionTypeNumeric: 1, amount: "1500.00" });
    const done = (await api.getAdvanceOrder!({ id: order })) as { status: string; linkedInvoices: { sourceDocumentRelation: string | null }[] };
    expect(done.status).toBe("settled");
    expect(done.linkedInvoices.map((l) => l.sourceDocumentRelation)).toEqual([null, null, "advance_refund", "advance_settlement"]);
    await expect(api.cancelAdvanceOrder!({ id: order })).rejects.toThrow("A settled advance order cannot be cancelled");
    const open = (await api.listAdvanceOrders!({ openOnly: true })) as { data: { id: string }[] };
    expect(open.data.map((o) => o.id)).toEqual([draft.id]);
    expect(((await api.listAdvanceOrders!({})) as { total: number }).total).toBe(2);
    expect(await api.cancelAdvanceOrder!({ id: draft.id as string })).toMatchObject({ status: "cancelled" });
  });
});

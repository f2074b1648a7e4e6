// The open document's procedures on the double through the real client: the actions and what they
// miss, payments recomputing the status, the SEF decision as a job, cancel and duplicate, bank lines
// matched from the invoice, and categories set and cleared.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { DETAIL_TOKEN, SEF_DECISION_MS } from "./handlers/invoiceDetail";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

describe("the open document on the double", () => {
  const bench = doubleForTests((double) => double.clock.set("2026-03-05T10:00:00Z"));
  const api = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => DETAIL_TOKEN, getLocale: () => "en" });
  const refusal = async (p: Promise<unknown>) => p.then(() => "resolved", (e: Error) => e.message);

  it("names what a receipt's fiscalization and a sale's SEF send miss", async () => {
    expect((await api().pos.getInvoiceActions({ id: "det-receipt-open" })).fiscalize).toEqual({ ok: false, missingFields: ["payments", "transactionType"] });
    const plain = await api().pos.getInvoiceActions({ id: "det-pay" });
    expect([plain.sendToSef, plain.fiscalize]).toEqual([{ ok: true }, { ok: false, missingFields: [] }]);
    expect((await api().pos.getInvoiceActions({ id: "det-receipt-signed" })).fiscalRefund).toEqual({ ok: true });
  });

  it("recomputes the payment status through unpaid, partially paid, paid and overpaid, and back on delete", async () => {
    const add = (amount: string) => api().pos.addInvoicePayment({ id: "det-pay", amount, paidOn: "2026-03-05", method: "bank_transfer", reference: null });
    expect((await api().pos.listInvoicePayments({ id: "det-pay" })).paymentStatus).toBe("unpaid");
    expect((await add("200")).paymentStatus).toBe("partially_paid");
    const paid = await add("1000");
    expect([paid.paymentStatus, paid.remaining]).toEqual(["paid", "0.00"]);
    const over = await add("50");
    expect([over.paymentStatus, over.remaining]).toEqual(["overpaid", "-50.00"]);
    expect((await add("-50")).paymentStatus).toBe("paid");
    expect(await refusal(add("0"))).toBe("Amount must not be zero");
    const first = paid.payments[0]!;
    const after = await api().pos.deleteInvoicePayment({ id: "det-pay", paymentId: first.id });
    expect(after.paymentStatus).toBe("partially_paid");
    expect((await api().pos.getInvoice({ id: "det-pay" })).paymentStatus).toBe("partially_paid");
  });

  it("refuses a rejection without a comment and runs a decision as a job", async () => {
    expect(await refusal(api().pos.acceptPurchaseInvoice({ id: "det-purchase", accepted: false, comment: "  " }))).toContain("comment is required");
    const job = (await api().pos.acceptPurchaseInvoice({ id: "det-purchase", accepted: false, comment: "Pogrešna cena" })) as { jobId: string };
    bench.double.clock.advance(SEF_DECISION_MS);
    expect(await api().jobs.getStatus({ jobId: job.jobId })).toMatchObject({ state: "completed" });
    expect((await api().pos.getInvoice({ id: "det-purchase" })).efakturaStatus).toBe("Rejected");
  });

  it("cancels a plain invoice but not one on SEF, and duplicates without fiscal or SEF data", async () => {
    expect(await api().pos.cancelInvoice({ id: "det-copy" })).toMatchObject({ success: false });
    expect(await api().pos.cancelInvoice({ id: "det-cancel" })).toMatchObject({ success: true });
    const copy = await api().pos.duplicateInvoice({ id: "det-copy" });
    const draft = await api().pos.getInvoice({ id: copy.id });
    expect([draft.state, draft.fiscalNumber, draft.fiscalStatus, draft.efakturaStatus, draft.documentNumber, draft.buyerTin]).toEqual(["draft", undefined, undefined, undefined, undefined, "101234569"]);
    expect(draft.items?.map((i) => i.itemName)).toEqual(["Konsultantske usluge"]);
  });

  it("suggests the line naming the invoice and records a match among its payments", async () => {
    const suggested = await api().banking.suggestBankTransactionsForInvoice({ invoiceId: "det-bank" });
    expect(suggested.items.map((l) => [l.id, l.reason])).toEqual([["det-line-ref", "reference"]]);
    await api().banking.matchBankTransaction({ id: "det-line-ref", invoiceId: "det-bank" });
    const state = await api().pos.listInvoicePayments({ id: "det-bank" });
    expect([state.paymentStatus, state.payments[0]?.bankTransactionId]).toEqual(["paid", "det-line-ref"]);
  });

  it("answers a stored refund with its copy allowed", async () => {
    const row = await api().pos.getFiscalInvoiceRow({ id: "det-op-refund" });
    expect([row.sdcOperationType, row.invoiceId, row.actions?.copy]).toEqual(["refund", "det-receipt-signed", { ok: true }]);
  });

  it("sets and clears an invoice's categories", async () => {
    const terms = await api().taxonomy.listTerms({ scope: "category", pageSize: "500" });
    const id = terms.data[0]!.id;
    expect((await api().taxonomy.setEntityTerms({ entityType: "invoice", entityId: "det-mail", termIds: [id] })).terms.map((t) => t.id)).toEqual([id]);
    expect((await api().pos.getInvoice({ id: "det-mail" })).categories?.map((t) => t.id)).toEqual([id]);
    expect((await api().taxonomy.setEntityTerms({ entityType: "invoice", entityId: "det-mail", termIds: [] })).terms).toEqual([]);
  });
});

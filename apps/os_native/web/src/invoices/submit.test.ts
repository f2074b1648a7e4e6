import { describe, expect, it, vi } from "vitest";

import type { BlockReason } from "../fiscal/deviceStatus";
import { buildInvoiceRecord, type InvoiceRecord } from "./record";
import { alreadyFinal, submitFiscalReceipt, type SubmitDeps } from "./submit";

function record(intent: "save" | "process", extra: Record<string, string> = {}): InvoiceRecord {
  const f = new FormData();
  const fields: Record<string, string> = {
    processingKind: "fiscalization",
    submitIntent: intent,
    amount: "300.00",
    "items[0].itemName": "Kafa",
    "items[0].quantity": "2",
    "items[0].unitPrice": "150",
    "items[0].tax": "\u0410",
    paymentsJson: '[{"paymentType":1,"amount":300}]',
    cashierTin: "Ana",
    ...extra,
  };
  Object.entries(fields).forEach(([k, v]) => f.append(k, v));
  const built = buildInvoiceRecord(f);
  if (!built.ok) {
    throw new Error(built.error);
  }
  return built.record;
}

function deps(over: Partial<SubmitDeps> & { blockReason?: BlockReason | null; ready?: boolean; unreachable?: boolean } = {}) {
  const d = {
    createInvoice: vi.fn(async () => ({ id: "inv-1" })),
    updateInvoice: vi.fn(async (input: { id: string }) => ({ id: input.id })),
    finalizeInvoice: vi.fn(async () => ({ success: true })),
    fiscalize: vi.fn(async () => true),
    signOffline: vi.fn(async () => ({ invoiceNumber: "OFF-1", journal: "J", qrCode: null })),
    printOffline: vi.fn(async () => undefined),
    block: () => over.blockReason ?? null,
    offlineReady: async () => over.ready ?? false,
    serverUnreachableNow: () => over.unreachable ?? false,
    ...over,
  };
  return d;
}

describe("the submit road", () => {
  it("process: create, finalize as fiscalization, fiscalize", async () => {
    const d = deps();
    expect(await submitFiscalReceipt(record("process"), d)).toEqual({ ok: true, kind: "fiscalized", invoiceId: "inv-1" });
    expect(d.createInvoice).toHaveBeenCalledWith(expect.not.objectContaining({ submitIntent: expect.anything() }));
    expect(d.finalizeInvoice).toHaveBeenCalledWith({ id: "inv-1", processingKind: "fiscalization" });
    expect(d.fiscalize).toHaveBeenCalledWith("inv-1");
  });

  it("save keeps a draft: no device check, no finalize", async () => {
    const d = deps({ blockReason: "pin_required" });
    expect(await submitFiscalReceipt(record("save"), d)).toEqual({ ok: true, kind: "saved", invoiceId: "inv-1" });
    expect(d.finalizeInvoice).not.toHaveBeenCalled();
  });

  it("a retry after a failure updates the draft it made", async () => {
    const d = deps();
    await submitFiscalReceipt(record("process"), d, "inv-7");
    expect(d.createInvoice).not.toHaveBeenCalled();
    expect(d.updateInvoice).toHaveBeenCalledWith(expect.objectContaining({ id: "inv-7" }));
  });

  it("a retry of an invoice already final goes on to fiscalize it", async () => {
    const d = deps({ updateInvoice: vi.fn(async () => Promise.reject(new Error("Invoice must be draft to be changed. Current state: final"))) });
    expect(await submitFiscalReceipt(record("process"), d, "inv-7")).toEqual({ ok: true, kind: "fiscalized", invoiceId: "inv-7" });
    expect(d.fiscalize).toHaveBeenCalledWith("inv-7");
    const saving = deps({ updateInvoice: d.updateInvoice });
    expect(await submitFiscalReceipt(record("save"), saving, "inv-7")).toEqual({ ok: false, error: { text: "Invoice must be draft to be changed. Current state: final" } });
  });

  it.each<[string, BlockReason, object]>([
    ["a PIN the device asks for opens the PIN dialog", "pin_required", { ok: false, pinRequired: true }],
    ["a missing card refuses with its text", "card_disconnected", { ok: false, error: { key: "invoices.sdcCreateBlocked.card_disconnected" } }],
  ])("%s, before anything is created", async (_name, blockReason, outcome) => {
    const d = deps({ blockReason });
    expect(await submitFiscalReceipt(record("process"), d)).toEqual(outcome);
    expect(d.createInvoice).not.toHaveBeenCalled();
  });

  it.each<[string, { success: boolean; error?: { message: string } } | Error, object | null]>([
    ["an invoice already final counts as finalized", { success: false, error: { message: "Invoice must be draft to be finalized. Current state: final" } }, null],
    ["the same refusal thrown", new Error("Invoice must be draft to be finalized. Current state: final"), null],
    ["another refusal fails with its message", { success: false, error: { message: "Invoice has no items" } }, { text: "Invoice has no items" }],
    ["a refusal without a message", { success: false }, { key: "invoices.finalizeFailed" }],
  ])("%s", async (_name, answer, error) => {
    const d = deps({ finalizeInvoice: answer instanceof Error ? vi.fn(async () => Promise.reject(answer)) : vi.fn(async () => answer) });
    const outcome = await submitFiscalReceipt(record("process"), d);
    expect(outcome).toEqual(error ? { ok: false, error, invoiceId: "inv-1" } : { ok: true, kind: "fiscalized", invoiceId: "inv-1" });
    expect(d.fiscalize).toHaveBeenCalledTimes(error ? 0 : 1);
  });

  it("signs on this machine when the server is unreachable and the processor is ready; an unreachable block does not stop it", async () => {
    const d = deps({ ready: true, unreachable: true, blockReason: "unreachable" });
    expect(await submitFiscalReceipt(record("process"), d)).toMatchObject({ ok: true, kind: "signed-offline" });
    expect(d.createInvoice).not.toHaveBeenCalled();
    expect(d.signOffline).toHaveBeenCalledWith(expect.objectContaining({ payments: [{ paymentType: 1, amount: 300 }], items: [expect.objectContaining({ itemName: "Kafa", tax: "\u0410", totalAmount: 300 })] }));
    expect(d.printOffline).toHaveBeenCalledTimes(1);
  });

  it("falls back to signing here on a network failure of the create, not on another failure", async () => {
    const network = deps({ ready: true, createInvoice: vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))) });
    expect(await submitFiscalReceipt(record("process"), network)).toMatchObject({ ok: true, kind: "signed-offline" });
    const refused = deps({ ready: true, createInvoice: vi.fn(async () => Promise.reject(new Error("Amount must be a valid number"))) });
    expect(await submitFiscalReceipt(record("process"), refused)).toEqual({ ok: false, error: { text: "Amount must be a valid number" } });
    expect(refused.signOffline).not.toHaveBeenCalled();
  });

  it("a refund never signs here", async () => {
    const d = deps({ ready: true, unreachable: true });
    await submitFiscalReceipt(record("process", { transactionTypeNumeric: "1", referentDocumentNumber: "X-1" }), d);
    expect(d.signOffline).not.toHaveBeenCalled();
    expect(alreadyFinal("must be draft; Current state: cancelled")).toBe(false);
  });
});

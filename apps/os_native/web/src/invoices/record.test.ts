import { describe, expect, it } from "vitest";

import { buildInvoiceRecord, FORM_ERROR_ADVANCE_PAYMENT, FORM_ERROR_BUYER_TIN, FORM_ERROR_PAYMENT_SPLIT, FORM_ERROR_PAYMENT_TOTAL, FORM_ERROR_SUPPLIER_TIN } from "./record";

const NOW = new Date("2026-12-28T10:00:00Z");

function form(fields: Record<string, string | string[]>): FormData {
  const f = new FormData();
  for (const [k, v] of Object.entries(fields)) {
    for (const one of Array.isArray(v) ? v : [v]) {
      f.append(k, one);
    }
  }
  return f;
}

const LINE = { "items[0].itemName": "Kafa", "items[0].quantity": "2", "items[0].unitPrice": "150", "items[0].tax": "\u0410", "items[0].totalAmount": "300.00" };
const FISCAL = { processingKind: "fiscalization", submitIntent: "process", amount: "300.00", ...LINE };
const build = (fields: Record<string, string | string[]>, credit?: Parameters<typeof buildInvoiceRecord>[1]) => buildInvoiceRecord(form(fields), { now: () => NOW, ...credit });

describe("the refusals, in order", () => {
  it.each<[string, Record<string, string>, string]>([
    ["a paymentsJson that is not a list comes first", { ...FISCAL, processingKind: "efaktura", paymentsJson: '{"paymentType":1}' }, FORM_ERROR_PAYMENT_SPLIT],
    ["a paymentsJson that is not JSON", { ...FISCAL, paymentsJson: "[{" }, FORM_ERROR_PAYMENT_SPLIT],
    ["then the e-invoicing buyer TIN", { ...FISCAL, processingKind: "efaktura", paymentsJson: "[]" }, FORM_ERROR_BUYER_TIN],
    ["or the supplier TIN of a purchase", { ...FISCAL, processingKind: "efaktura", direction: "purchase", buyerTin: "101" }, FORM_ERROR_SUPPLIER_TIN],
    ["then the payments of a receipt", { ...FISCAL, paymentsJson: '[{"paymentType":1,"amount":299.98}]' }, FORM_ERROR_PAYMENT_TOTAL],
    ["and of an advance", { ...FISCAL, invoiceType: "4", paymentsJson: '[{"paymentType":1,"amount":0.01}]' }, FORM_ERROR_ADVANCE_PAYMENT],
  ])("%s", (_name, fields, error) => {
    expect(build(fields)).toEqual({ ok: false, error });
  });

  it("saving an e-invoice draft without a buyer TIN and a plain invoice without payments are fine", () => {
    expect(build({ ...FISCAL, processingKind: "efaktura", submitIntent: "save" }).ok).toBe(true);
    expect(build({ ...FISCAL, processingKind: "basic" }).ok).toBe(true);
  });
});

describe("the submitted record", () => {
  it("a fiscal receipt: lines normalised, payments rounded, empty fields left out", () => {
    const result = build({
      ...FISCAL,
      "items[0].unitPrice": "150.004",
      "items[0].discountPercent": "0",
      "items[0].gtin": " 8600001 ",
      "items[1].itemName": "Sok",
      "items[1].quantity": "x",
      "items[1].unitPrice": "10",
      "items[1].discountPercent": "120",
      "items[1].tax": "\u0413",
      "items[1].unit": "kom",
      "items[2].itemName": "",
      "items[3].itemName": "never read",
      paymentsJson: '[{"paymentType":1,"amount":400.004},{"paymentType":2,"amount":0}]',
      cashierTin: "Ana Cashier",
      buyerIdentificationKind: " 10 ",
      buyerIdentificationValue: "  ",
      advertisement: "  ",
      issuedAt: "2026-12-28T09:30:00Z",
      currency: "XYZ",
    });
    expect(result).toEqual({
      ok: true,
      record: {
        direction: "sales",
        issuedAt: new Date("2026-12-28T09:30:00Z"),
        amount: "300.00",
        state: "draft",
        type: "invoice",
        cashierTin: "Ana Cashier",
        buyerTin: null,
        supplierTin: null,
        buyerIdentificationKind: "10",
        invoiceType: 0,
        transactionTypeNumeric: 0,
        payments: [{ paymentType: 1, amount: 400 }],
        processingKind: "fiscalization",
        submitIntent: "process",
        items: [
          { gtin: "8600001", itemName: "Kafa", quantity: 2, unitPrice: 150, totalAmount: 300, tax: "\u0410" },
          { gtin: "", itemName: "Sok", quantity: 0, unitPrice: 10, discountPercent: 100, totalAmount: 0, tax: "\u0413", unit: "kom" },
        ],
      },
    });
  });

  it("a credit note takes its referent fields from the source, invoice type 0", () => {
    const fields = { ...FISCAL, processingKind: "basic", invoiceType: "1", referentDocumentNumber: "typed", referentDocumentDT: "2026-01-01T00:00:00Z" };
    const source = { id: "inv-7", fiscalNumber: "AB12CD34-AB12CD34-7", issuedAt: "2026-12-01T08:00:00Z" };
    expect(build(fields, { createFromInvoiceForCreditNote: source })).toMatchObject({
      ok: true,
      record: {
        type: "credit_note",
        invoiceType: 0,
        referentDocumentNumber: "AB12CD34-AB12CD34-7",
        referentDocumentDT: new Date("2026-12-01T08:00:00Z"),
        sourceDocumentId: "inv-7",
        sourceDocumentRelation: "credit_note",
      },
    });
    const unsigned = build(fields, { createFromInvoiceForCreditNote: { ...source, fiscalNumber: null } });
    expect(unsigned.ok && unsigned.record.referentDocumentNumber).toBe("inv-7");
    const plain = build(fields);
    expect(plain.ok && [plain.record.type, plain.record.invoiceType, plain.record.referentDocumentNumber, plain.record.sourceDocumentId]).toEqual(["invoice", 1, "typed", undefined]);
  });

  it.each<[string, Record<string, string | string[]>, Record<string, unknown>]>([
    ["categoryIds only with their marker", { categoryIds: ["c1", " ", "c2"] }, { categoryIds: undefined }],
    ["categoryIds with their marker", { categoryIds: ["c1", " ", "c2"], categoryIdsPresent: "1" }, { categoryIds: ["c1", "c2"] }],
    ["an empty list with the marker alone", { categoryIdsPresent: "1" }, { categoryIds: [] }],
    ["discountPercent only above 0", { discountPercent: "0" }, { discountPercent: undefined, amount: "300.00" }],
    ["discountPercent clamped to 100", { discountPercent: "150", amount: "" }, { discountPercent: "100.00", amount: "0.00" }],
    ["a present empty due date is null", { dueDate: " " }, { dueDate: null }],
    ["a known currency is sent", { currency: "EUR" }, { currency: "EUR" }],
    ["an advance of 500.00 paid 400.00 cash and 300.00 card", { invoiceType: "4", amount: "500", paymentsJson: '[{"paymentType":1,"amount":400},{"paymentType":2,"amount":300}]' }, { payments: [{ paymentType: 1, amount: 200 }, { paymentType: 2, amount: 300 }] }],
  ])("%s", (_name, extra, expected) => {
    const result = build({ ...FISCAL, processingKind: "basic", ...extra });
    expect(result.ok).toBe(true);
    if (result.ok) {
      for (const [key, value] of Object.entries(expected)) {
        expect((result.record as unknown as Record<string, unknown>)[key]).toEqual(value);
      }
    }
  });
});

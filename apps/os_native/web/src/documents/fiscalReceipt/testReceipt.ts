// A receipt document as the back end answers it, for the tests.
import type { FiscalReceiptDocument } from "../../contract/pos.fiscal";

// A 1 × 1 GIF, as the back end sends a QR code (Base64 without a data URL prefix).
export const GIF = "R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";

export function receiptDocument(over: Partial<FiscalReceiptDocument> = {}): FiscalReceiptDocument {
  return {
    fiscalInvoiceId: "fi-1",
    header: {
      tin: "101234567",
      companyName: " Prodavnica Doo ",
      storeName: "Radnja 1",
      address: "Glavna 1",
      city: "Beograd",
      cashier: "Ana",
      buyerId: null,
      buyerCostCenterId: null,
      esirNumber: "  ",
      referentDocumentNumber: null,
      referentDocumentDT: null,
    },
    invoiceType: 0,
    transactionType: 0,
    items: [
      { ordinal: 1, name: "Хлеб бели", gtin: "8600000000011", taxLabel: "Ђ", unitPrice: "1234.5", quantity: "2", total: "2469" },
      { ordinal: 2, name: "Mleko 1l", gtin: null, taxLabel: "Е", unitPrice: "150", quantity: "0.5", total: "75" },
    ],
    totalAmount: "2544",
    payments: [{ paymentType: 1, amount: 2000 }, { paymentType: 2, amount: 544 }, { paymentType: 9, amount: 0 }],
    taxItems: [
      { label: "Ђ", categoryName: "ПДВ", rate: 20, amount: 411.5 },
      { label: "Е", categoryName: "ПДВ", rate: 10, amount: 6.82 },
    ],
    totalTax: 418.32,
    meta: { sdcDateTime: "2026-03-05T13:07:09Z", fiscalNumber: "AB12CD34-AB12CD34-1234", invoiceCounter: "1234/1234ПП" },
    qrCode: GIF,
    verificationUrl: "https://example.invalid/v",
    additionalText: null,
    ...over,
  };
}

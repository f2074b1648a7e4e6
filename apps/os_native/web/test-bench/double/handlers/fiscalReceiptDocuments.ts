// The A4 receipt's data of a fiscalized invoice, and its stored PDF on a signed URL.
import { minimalPdf, shelveFile } from "../storedFiles";
import type { HandlerContext } from "../server";
import { FISCAL_INVOICES, type FiscalInvoice } from "./fiscal";

function fiscalized(ctx: HandlerContext, id: string): FiscalInvoice {
  if (!ctx.organisation) {
    return ctx.fail("FORBIDDEN");
  }
  const invoice = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).get(id);
  if (!invoice) {
    return ctx.refuse("Invoice not found", 404);
  }
  if (!invoice.fiscalNumber) {
    return ctx.refuse("The invoice is not fiscalized", 409);
  }
  return invoice;
}

const amount = (v: unknown) => Number(v).toFixed(2);

export const fiscalReceiptDocumentHandlers = {
  pos: {
    getFiscalReceiptDocument: (input: { id: string }, ctx: HandlerContext) => {
      const invoice = fiscalized(ctx, input.id);
      const items = invoice.items ?? [];
      const total = Number(invoice.amount);
      const tax = Math.round((total - total / 1.2) * 100) / 100;
      return {
        fiscalInvoiceId: invoice.id,
        header: {
          tin: "101234567",
          companyName: (ctx.organisation as { name?: string }).name ?? "Test d.o.o.",
          storeName: "Prodavnica 1",
          address: "Glavna 1",
          city: "Beograd",
          cashier: invoice.cashierTin ?? "Olivera",
          buyerId: invoice.buyerIdentificationValue ? `${invoice.buyerIdentificationKind ?? "10"}:${invoice.buyerIdentificationValue}` : null,
          buyerCostCenterId: null,
          esirNumber: "1234/1.0",
          referentDocumentNumber: invoice.referentDocumentNumber ?? null,
          referentDocumentDT: invoice.referentDocumentDT ?? null,
        },
        invoiceType: invoice.invoiceType ?? 0,
        transactionType: invoice.transactionTypeNumeric ?? invoice.transactionType ?? 0,
        items: (items.length > 0 ? items : [{ id: "1", gtin: "8600000000011", itemName: "Kafa espreso", quantity: "2", unitPrice: "150", totalAmount: invoice.amount, tax: "\u0402" }]).map((item, i) => ({
          ordinal: i + 1,
          name: item.itemName,
          gtin: item.gtin || null,
          taxLabel: item.tax,
          unitPrice: amount(item.unitPrice),
          quantity: String(item.quantity),
          total: amount(item.totalAmount),
        })),
        totalAmount: amount(invoice.amount),
        payments: invoice.payments ?? [{ paymentType: 1, amount: total }],
        taxItems: [{ label: "\u0402", categoryName: "ПДВ", rate: 20, amount: tax }],
        totalTax: tax,
        meta: { sdcDateTime: invoice.fiscalizedAt ?? null, fiscalNumber: invoice.fiscalNumber ?? null, invoiceCounter: "1/1ПП" },
        qrCode: invoice.fiscalQrCode ?? null,
        verificationUrl: null,
        additionalText: invoice.advertisement ?? null,
      };
    },
  },
  documents: {
    getFiscalReceiptPdf: (input: { fiscalInvoiceId: string }, ctx: HandlerContext) => {
      const invoice = fiscalized(ctx, input.fiscalInvoiceId);
      const filename = `fiskalni-racun-${invoice.fiscalNumber}.pdf`;
      const bytes = minimalPdf(`Stored fiscal receipt ${invoice.fiscalNumber}`);
      const host = ctx.headers.host ?? "127.0.0.1";
      return { fileId: `file-${invoice.id}`, filename, url: `http://${host}${shelveFile(invoice.id, bytes, filename)}`, expiresIn: 300, sizeBytes: bytes.length, rendered: false };
    },
  },
};

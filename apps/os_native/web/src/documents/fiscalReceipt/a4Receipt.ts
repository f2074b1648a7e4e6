// The fiscal receipt on an A4 page: the back end's receipt document mapped to the built-in
// template's data, its file name, and the model the PDF renderer lays out.
import type { FiscalReceiptDocument } from "../../contract/pos.fiscal";
import { qrDataUrl } from "../../receipt/journal";
import { builtInEngine, type DocumentTemplateEngine } from "../DocumentTemplateEngine";
import type { DocumentModel } from "../model";
import type { DocumentTemplate } from "../templateFormat";
import built from "./a4Receipt.template.json?precompiled";

export const INVOICE_TYPE_NAMES: Readonly<Record<number, string>> = { 0: "ПРОМЕТ", 1: "ПРЕДРАЧУН", 2: "КОПИЈА", 3: "ОБУКА", 4: "АВАНС" };
export const TRANSACTION_TYPE_NAMES: Readonly<Record<number, string>> = { 0: "ПРОДАЈА", 1: "РЕФУНДАЦИЈА" };
export const PAYMENT_TYPE_NAMES: Readonly<Record<number, string>> = {
  0: "Остало",
  1: "Готовина",
  2: "Платна картица",
  3: "Чек",
  4: "Пренос на рачун",
  5: "Ваучер",
  6: "Инстант плаћање",
};

export const FISCAL_BANNER = "ФИСКАЛНИ РАЧУН";
export const NOT_FISCAL_BANNER = "ОВО НИЈЕ ФИСКАЛНИ РАЧУН";
export const FISCAL_END_BANNER = "КРАЈ ФИСКАЛНОГ РАЧУНА";

// Every text trimmed; a blank one is no value.
function clean(value: string | null | undefined): string | null {
  const t = (value ?? "").trim();
  return t === "" ? null : t;
}

function named(table: Readonly<Record<number, string>>, code: number): string {
  return Object.hasOwn(table, code) ? table[code]! : table[0]!;
}

export interface A4ReceiptData {
  receipt: {
    fiscalInvoiceId: string | null;
    isFiscal: boolean;
    banner: string;
    endBanner: string;
    invoiceType: number;
    transactionType: number;
    invoiceTypeName: string;
    transactionTypeName: string;
    title: string;
    isRefund: boolean;
    totalLabel: string;
    fiscalNumber: string | null;
    invoiceCounter: string | null;
    sdcDateTime: string | null;
    qrCode: string | null;
    note: string | null;
  };
  issuer: Record<"tin" | "companyName" | "storeName" | "address" | "city" | "cashier" | "esirNumber", string | null>;
  buyer: { id: string; costCenter: string | null } | null;
  reference: { number: string | null; dateTime: string | null } | null;
  items: FiscalReceiptDocument["items"];
  taxItems: FiscalReceiptDocument["taxItems"];
  payments: { paymentType: number; amount: number; label: string }[];
  totals: { amount: string; tax: number };
}

export function a4ReceiptData(doc: FiscalReceiptDocument, qrCode?: string | null): A4ReceiptData {
  const h = doc.header;
  const isFiscal = ![1, 2, 3].includes(doc.invoiceType);
  const isRefund = doc.transactionType === 1;
  const invoiceTypeName = named(INVOICE_TYPE_NAMES, doc.invoiceType);
  const transactionTypeName = named(TRANSACTION_TYPE_NAMES, doc.transactionType);
  const buyerId = clean(h.buyerId);
  const refNumber = clean(h.referentDocumentNumber);
  const refTime = clean(h.referentDocumentDT);
  const qr = clean(qrCode) ?? clean(qrDataUrl(doc.qrCode ?? undefined));
  return {
    receipt: {
      fiscalInvoiceId: clean(doc.fiscalInvoiceId),
      isFiscal,
      banner: isFiscal ? FISCAL_BANNER : NOT_FISCAL_BANNER,
      endBanner: isFiscal ? FISCAL_END_BANNER : NOT_FISCAL_BANNER,
      invoiceType: doc.invoiceType,
      transactionType: doc.transactionType,
      invoiceTypeName,
      transactionTypeName,
      title: `${invoiceTypeName} - ${transactionTypeName}`,
      isRefund,
      totalLabel: isRefund ? "Укупан износ рефундације" : "Укупан износ",
      fiscalNumber: clean(doc.meta.fiscalNumber),
      invoiceCounter: clean(doc.meta.invoiceCounter),
      sdcDateTime: clean(doc.meta.sdcDateTime),
      qrCode: qr,
      note: clean(doc.additionalText),
    },
    issuer: {
      tin: clean(h.tin),
      companyName: clean(h.companyName),
      storeName: clean(h.storeName),
      address: clean(h.address),
      city: clean(h.city),
      cashier: clean(h.cashier),
      esirNumber: clean(h.esirNumber),
    },
    buyer: buyerId === null ? null : { id: buyerId, costCenter: clean(h.buyerCostCenterId) },
    reference: refNumber === null && refTime === null ? null : { number: refNumber, dateTime: refTime },
    items: doc.items,
    taxItems: doc.taxItems,
    payments: doc.payments.map((p) => ({ ...p, label: Object.hasOwn(PAYMENT_TYPE_NAMES, p.paymentType) ? PAYMENT_TYPE_NAMES[p.paymentType]! : String(p.paymentType) })),
    totals: { amount: doc.totalAmount, tax: doc.totalTax },
  };
}

// "fiskalni-racun-" + the fiscal number with every run of other characters than letters, digits,
// "_" and "-" made one "-".
export function a4ReceiptFileName(fiscalNumber: string | null | undefined): string {
  const stem = (fiscalNumber ?? "").replace(/[^\p{L}\p{N}_-]+/gu, "-").replace(/^-+|-+$/g, "");
  return stem === "" ? "fiskalni-racun.pdf" : `fiskalni-racun-${stem}.pdf`;
}

let parsed: { engine: DocumentTemplateEngine; template: DocumentTemplate } | null = null;

// Parsed at its first use, then reused.
function a4Template(): { engine: DocumentTemplateEngine; template: DocumentTemplate } {
  if (!parsed) {
    const engine = builtInEngine(built.expressions);
    parsed = { engine, template: engine.parse(built.template) };
  }
  return parsed;
}

export function a4ReceiptModel(doc: FiscalReceiptDocument, qrCode?: string | null): DocumentModel {
  const { engine, template } = a4Template();
  return engine.bind(template, a4ReceiptData(doc, qrCode));
}

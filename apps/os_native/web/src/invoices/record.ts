// The record the invoice form submits, read from the form's named fields, with the form's
// refusals in their fixed order. A refusal is a message key; the form keeps every value after one.
import { capAdvancePayments, isAdvanceSale, paymentsAcceptable } from "./payments";
import { clampPercent, invoiceAmounts, isCurrency, isUnit, lineAmounts, moneyRound, parseNumber, type Currency, type Payment, type Unit } from "./money";
import type { ProcessingKind } from "./taxes";

export const FORM_ERROR_PAYMENT_SPLIT = "invoices.formErrorPaymentSplit";
export const FORM_ERROR_BUYER_TIN = "invoices.formErrorBuyerTinEfaktura";
export const FORM_ERROR_SUPPLIER_TIN = "invoices.formErrorSupplierTinEfaktura";
export const FORM_ERROR_ADVANCE_PAYMENT = "invoices.formErrorAdvancePayment";
export const FORM_ERROR_PAYMENT_TOTAL = "invoices.formErrorPaymentTotal";

export type SubmitIntent = "save" | "process";

export interface RecordItem {
  gtin: string;
  itemName: string;
  quantity: number;
  unitPrice: number;
  discountPercent?: number;
  totalAmount: number;
  tax: string;
  unit?: Unit;
}

export interface InvoiceRecord {
  direction: "sales" | "purchase";
  issuedAt: Date;
  amount: string;
  discountPercent?: string;
  userId?: string;
  state: "draft";
  type: "invoice" | "credit_note";
  cashierTin?: string | null;
  buyerTin?: string | null;
  buyerIdentificationKind?: string;
  buyerIdentificationValue?: string;
  buyerOptionalFieldKind?: string;
  buyerOptionalFieldValue?: string;
  supplierTin: string | null;
  invoiceType: number;
  transactionTypeNumeric: number;
  payments?: Payment[];
  referentDocumentNumber?: string;
  referentDocumentDT?: Date;
  advertisement?: string;
  currency?: Currency;
  categoryIds?: string[];
  dueDate?: string | null;
  advanceContinuation?: boolean;
  processingKind: ProcessingKind;
  sourceDocumentId?: string;
  sourceDocumentRelation?: "credit_note";
  items?: RecordItem[];
  submitIntent: SubmitIntent;
}

// The invoice a credit note is being made from.
export interface CreditNoteSource {
  id: string;
  fiscalNumber?: string | null;
  issuedAt: Date | string;
}

export interface BuildOptions {
  createFromInvoiceForCreditNote?: CreditNoteSource | null;
  now?: () => Date;
}

export type BuildResult = { ok: true; record: InvoiceRecord } | { ok: false; error: string };

function field(form: FormData, name: string): string | null {
  const v = form.get(name);
  return typeof v === "string" ? v : null;
}

function trimmed(form: FormData, name: string): string | undefined {
  const v = (field(form, name) ?? "").trim();
  return v === "" ? undefined : v;
}

// Lines are items[0], items[1], … up to the first index without an item name.
export function readItems(form: FormData): RecordItem[] {
  const items: RecordItem[] = [];
  for (let i = 0; ; i += 1) {
    const name = field(form, `items[${i}].itemName`);
    if (name === null || name.trim() === "") {
      return items;
    }
    const at = (key: string) => field(form, `items[${i}].${key}`) ?? "";
    const quantity = parseNumber(at("quantity"));
    const percent = clampPercent(at("discountPercent"));
    const amounts = lineAmounts(quantity, at("unitPrice"), percent);
    const unit = at("unit").trim();
    items.push({
      gtin: at("gtin").trim(),
      itemName: name,
      quantity,
      unitPrice: amounts.unitPrice,
      ...(percent > 0 ? { discountPercent: percent } : {}),
      totalAmount: amounts.total,
      tax: at("tax"),
      // Only the interface's own units are sent; another stored text is dropped.
      ...(isUnit(unit) ? { unit } : {}),
    });
  }
}

function processingKindOf(value: string | null): ProcessingKind {
  return value === "fiscalization" || value === "efaktura" ? value : "basic";
}

function timeOf(value: string | null, now: () => Date): Date {
  const t = value && value.trim() !== "" ? new Date(value) : null;
  return t && !Number.isNaN(t.getTime()) ? t : now();
}

// paymentsJson: a list of {paymentType, amount}; only amounts above 0, rounded. Null when the
// field holds something that is not a list.
function readPayments(form: FormData): Payment[] | null {
  const text = field(form, "paymentsJson");
  if (text === null || text.trim() === "") {
    return [];
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) {
    return null;
  }
  return parsed
    .map((p: unknown) => {
      const entry = (p ?? {}) as { paymentType?: unknown; amount?: unknown };
      return { paymentType: Math.trunc(parseNumber(entry.paymentType)), amount: moneyRound(parseNumber(entry.amount)) };
    })
    .filter((p) => p.amount > 0);
}

export function buildInvoiceRecord(form: FormData, options: BuildOptions = {}): BuildResult {
  const now = options.now ?? (() => new Date());
  const source = options.createFromInvoiceForCreditNote ?? null;
  const submitIntent: SubmitIntent = field(form, "submitIntent") === "process" ? "process" : "save";
  const kind = processingKindOf(field(form, "processingKind"));
  const direction = field(form, "direction") === "purchase" ? "purchase" : "sales";
  const items = readItems(form);
  const discountPercent = clampPercent(field(form, "discountPercent"));
  const amountField = field(form, "amount");
  const amount =
    amountField !== null && amountField.trim() !== "" && Number.isFinite(Number(amountField))
      ? moneyRound(Number(amountField))
      : invoiceAmounts(
          items.map((i) => i.totalAmount),
          discountPercent,
        ).amount;
  const invoiceTypeNumber = Number(field(form, "invoiceType") ?? "0");
  const invoiceType = source ? 0 : Number.isFinite(invoiceTypeNumber) ? Math.trunc(invoiceTypeNumber) : 0;
  const transactionNumber = Number(field(form, "transactionTypeNumeric") ?? "0");
  const transactionTypeNumeric = Number.isFinite(transactionNumber) ? Math.trunc(transactionNumber) : 0;

  let payments = readPayments(form);
  if (payments === null) {
    return { ok: false, error: FORM_ERROR_PAYMENT_SPLIT };
  }
  const buyerTin = trimmed(form, "buyerTin");
  const supplierTin = trimmed(form, "supplierTin");
  if (kind === "efaktura" && submitIntent === "process") {
    if (direction === "sales" && !buyerTin) {
      return { ok: false, error: FORM_ERROR_BUYER_TIN };
    }
    if (direction === "purchase" && !supplierTin) {
      return { ok: false, error: FORM_ERROR_SUPPLIER_TIN };
    }
  }
  const advance = isAdvanceSale(invoiceType, field(form, "transactionTypeNumeric"));
  if (advance) {
    payments = capAdvancePayments(amount, payments);
  }
  if (kind === "fiscalization" && !paymentsAcceptable(amount, payments, advance)) {
    return { ok: false, error: advance ? FORM_ERROR_ADVANCE_PAYMENT : FORM_ERROR_PAYMENT_TOTAL };
  }

  const record: InvoiceRecord = {
    direction,
    issuedAt: timeOf(field(form, "issuedAt"), now),
    amount: amount.toFixed(2),
    ...(discountPercent > 0 ? { discountPercent: discountPercent.toFixed(2) } : {}),
    ...(trimmed(form, "userId") ? { userId: trimmed(form, "userId")! } : {}),
    state: "draft",
    type: source ? "credit_note" : "invoice",
    cashierTin: trimmed(form, "cashierTin") ?? null,
    buyerTin: buyerTin ?? null,
    supplierTin: supplierTin ?? null,
    invoiceType,
    transactionTypeNumeric,
    processingKind: kind,
    submitIntent,
  };
  for (const key of ["buyerIdentificationKind", "buyerIdentificationValue", "buyerOptionalFieldKind", "buyerOptionalFieldValue"] as const) {
    const v = trimmed(form, key);
    if (v) {
      record[key] = v;
    }
  }
  if (payments.length > 0) {
    record.payments = payments;
  }
  if (source) {
    record.referentDocumentNumber = (source.fiscalNumber ?? "").trim() || source.id;
    record.referentDocumentDT = source.issuedAt instanceof Date ? source.issuedAt : new Date(source.issuedAt);
    record.sourceDocumentId = source.id;
    record.sourceDocumentRelation = "credit_note";
  } else {
    const number = trimmed(form, "referentDocumentNumber");
    const dt = trimmed(form, "referentDocumentDT");
    if (number) {
      record.referentDocumentNumber = number;
    }
    if (dt && !Number.isNaN(new Date(dt).getTime())) {
      record.referentDocumentDT = new Date(dt);
    }
  }
  const advertisement = trimmed(form, "advertisement");
  if (advertisement) {
    record.advertisement = advertisement;
  }
  const currency = field(form, "currency");
  if (isCurrency(currency)) {
    record.currency = currency;
  }
  if (form.has("categoryIdsPresent")) {
    record.categoryIds = form
      .getAll("categoryIds")
      .filter((v): v is string => typeof v === "string" && v.trim() !== "")
      .map((v) => v.trim());
  }
  if (form.has("dueDate")) {
    record.dueDate = trimmed(form, "dueDate") ?? null;
  }
  if (field(form, "advanceContinuation") === "1") {
    record.advanceContinuation = true;
  }
  if (items.length > 0) {
    record.items = items;
  }
  return { ok: true, record };
}

// The record as pos.createInvoice / pos.updateInvoice take it (the button pressed is not sent).
export function invoiceInput(record: InvoiceRecord): Omit<InvoiceRecord, "submitIntent"> {
  const { submitIntent: _intent, ...input } = record;
  void _intent;
  return input;
}

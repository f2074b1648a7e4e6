// Invoices of both directions, their payments, their exchange with SEF, their timeline and e-mail
// (group "pos"), and the stored PDFs ("documents"). Amounts travel as decimal text; invoiceType,
// transactionType and paymentType carry the fiscal authority's numbers.
import { proc } from "./dsl";
import {
  always,
  bool,
  date,
  dateTime,
  decimalText,
  either,
  list,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  z,
  type Infer,
  type InferInput,
} from "./schema";
import {
  accepted,
  ActionCheck,
  CURRENCIES,
  deleteAnswer,
  email,
  InvoiceHeader,
  invoiceHeaderFields,
  InvoiceListItem,
  invoicePaymentFields,
  listQueryFields,
  page,
  PAYMENT_STATUSES,
  paymentLine,
  SefDocumentStatus,
  TermRef,
  unit,
} from "./shared";

// A number, or text that reads as one; the service stores it as decimal text.
const numberOrNumericText = (message?: string) =>
  z
    .union([num(), text()])
    .refine((v) => (typeof v === "number" ? Number.isFinite(v) : v.trim() !== "" && Number.isFinite(Number(v))), message);

// An invoice or line discount: capped at 100 by the service; 0, less, empty text or null is none.
const discountInput = () =>
  z
    .union([num(), text().refine((v) => v.trim() === "" || Number.isFinite(Number(v)))])
    .nullable()
    .optional();

const INVOICE_TYPES = ["invoice", "receipt", "credit_note"] as const;
const PROCESSING_KINDS = ["basic", "fiscalization", "efaktura"] as const;

export const InvoiceLineInput = obj({
  gtin: text(),
  itemName: text(),
  quantity: z.union([num(), text()]),
  unitPrice: z.union([num(), text()]),
  discountPercent: discountInput(),
  totalAmount: z.union([num(), text()]),
  // The tax label.
  tax: text(),
  unit: unit().optional(),
});

const invoiceInputFields = {
  direction: oneOf("sales", "purchase").optional(),
  issuedAt: dateTime(),
  state: always("draft"),
  type: oneOf(...INVOICE_TYPES),
  amount: numberOrNumericText("Amount must be a valid number"),
  currency: oneOf(...CURRENCIES).optional(),
  referentDocumentNumber: text().min(1).optional(),
  referentDocumentDT: dateTime().optional(),
  userId: text().min(1, "User ID is required").optional(),
  cashierTin: text().nullish(),
  buyerTin: text().nullish(),
  supplierTin: text().nullish(),
  buyerIdentificationKind: text().max(8, "Buyer ID kind too long").nullish(),
  buyerIdentificationValue: text().max(200, "Buyer ID value too long").nullish(),
  buyerOptionalFieldKind: text().max(8, "Optional buyer field kind too long").nullish(),
  buyerOptionalFieldValue: text().max(200, "Optional buyer field value too long").nullish(),
  invoiceType: whole().min(0).optional(),
  transactionTypeNumeric: whole().min(0).optional(),
  payments: list(obj({ paymentType: whole().min(0), amount: num().min(0) })).optional(),
  processingKind: oneOf(...PROCESSING_KINDS).optional(),
  // The document this one derives from, and how.
  sourceDocumentId: text().min(1).optional(),
  sourceDocumentRelation: text().min(1).optional(),
  // Printed on the receipt.
  advertisement: text().max(2000).optional(),
  categoryIds: list(text().min(1)).optional(),
  advanceContinuation: bool().optional(),
  // The caller's own invoice or order id: a repeated create answers the invoice made first.
  externalRef: text().trim().min(1).max(200).optional(),
  dueDate: either(always(""), date()).nullish(),
  discountPercent: discountInput(),
  items: list(InvoiceLineInput).optional(),
};
export const InvoiceInput = obj(invoiceInputFields);

const optionalText = () => text().optional();
const errorDetail = obj({ code: text(), message: text() });

export const Invoice = obj({
  ...invoiceHeaderFields,
  currency: optionalText(),
  cashierTin: optionalText(),
  buyerTin: optionalText(),
  buyerIdentificationKind: optionalText(),
  buyerIdentificationValue: optionalText(),
  buyerOptionalFieldKind: optionalText(),
  buyerOptionalFieldValue: optionalText(),
  supplierTin: optionalText(),
  supplierName: optionalText(),
  documentNumber: optionalText(),
  externalRef: optionalText(),
  sefDocumentType: optionalText(),
  referentDocumentNumber: optionalText(),
  discountPercent: text().nullable().optional(),
  invoiceType: num().optional(),
  transactionTypeNumeric: num().optional(),
  payments: list(paymentLine).optional(),
  referentDocumentDT: dateTime().optional(),
  advertisement: text().nullable().optional(),
  advanceContinuation: bool().optional(),
  items: list(
    obj({
      id: text(),
      gtin: text(),
      itemName: text(),
      quantity: text(),
      unitPrice: decimalText(),
      totalAmount: decimalText(),
      tax: text(),
      discountPercent: text().nullable().optional(),
      unit: text().nullable().optional(),
    }),
  ).optional(),
  fiscalNumber: optionalText(),
  fiscalEnuCode: optionalText(),
  fiscalSignature: optionalText(),
  fiscalQrCode: optionalText(),
  fiscalJournal: optionalText(),
  sdcType: optionalText(),
  fiscalRequestId: optionalText(),
  fiscalStatus: optionalText(),
  fiscalizedAt: dateTime().optional(),
  efakturaStatus: optionalText(),
  efakturaSubmittedAt: dateTime().optional(),
  efakturaDetails: SefDocumentStatus.nullable().optional(),
  categories: list(TermRef).optional(),
  ...invoicePaymentFields,
});

export const InvoiceListQuery = obj({
  ...listQueryFields,
  direction: oneOf("sales", "purchase").optional(),
  documentKind: oneOf("all", "invoice", "proforma", "credit_note", "fiscal", "einvoice", "advance").optional(),
  categoryIds: list(text()).optional(),
  partnerId: text().optional(),
  paymentStatus: oneOf("unpaid", "partially_paid", "paid", "overpaid", "open", "overdue").optional(),
  states: list(oneOf("draft", "final", "cancelled")).optional(),
  sefStatus: oneOf("not_sent", "sent", "awaiting", "pending", "accepted", "rejected", "cancelled", "storno").optional(),
  issuedFrom: date().optional(),
  issuedTo: date().optional(),
});

export const InvoicePayment = obj({
  id: text(),
  amount: decimalText(),
  paidOn: text(),
  method: text(),
  reference: text().nullable(),
  note: text().nullable(),
  // The bank statement line that recorded it.
  bankTransactionId: text().nullable(),
  createdAt: text(),
});

export const InvoicePaymentState = obj({
  invoiceId: text(),
  amountDue: decimalText(),
  paidAmount: decimalText(),
  remaining: decimalText(),
  // null: the document's payment is not tracked (fiscal receipts, credit notes).
  paymentStatus: oneOf(...PAYMENT_STATUSES).nullable(),
  dueDate: text().nullable(),
  overdue: bool(),
  payments: list(InvoicePayment),
});

export const InvoiceActivity = obj({
  events: list(
    obj({
      kind: oneOf(
        "created",
        "finalized",
        "cancelled",
        "fiscalized",
        "fiscalization_failed",
        "sef_sent",
        "sef_send_failed",
        "sef_seen",
        "sef_approved",
        "sef_rejected",
        "sef_cancelled",
        "payment",
        "emailed",
        "reminder_sent",
      ),
      at: dateTime(),
      actorName: text().nullable(),
      detail: text().nullable(),
    }),
  ),
  buyer: obj({ name: text().nullable(), email: text().nullable() }),
  // The organisation's mail service is set up.
  emailEnabled: bool(),
});

// A stored file behind a short-lived signed address that needs no Authorization header.
export const StoredDocument = obj({
  fileId: text(),
  filename: text(),
  url: text(),
  expiresIn: num().optional(),
  sizeBytes: num(),
  // The PDF was rendered by this call.
  rendered: bool(),
});

const byId = obj({ id: text() });
const INVOICES = ["invoice screens"];
const stateChange = obj({ success: bool(), invoiceId: text(), error: errorDetail.optional() });

export const posInvoiceProcs = {
  listInvoices: proc({
    method: "GET",
    path: "/invoices",
    input: InvoiceListQuery.optional(),
    output: page(InvoiceListItem, { sums: obj({ sales: decimalText(), purchase: decimalText() }).optional() }),
    summary: "Page through invoices with filters",
    callers: [...INVOICES, "dashboard", "bank statements", "partner page"],
  }),
  createInvoice: proc({
    method: "POST",
    path: "/invoices",
    input: InvoiceInput,
    output: InvoiceHeader.extend({ externalRef: text().nullable().optional(), existing: bool().optional() }),
    summary: "Create a draft invoice",
    callers: INVOICES,
  }),
  getInvoice: proc({ method: "GET", path: "/invoices/:id", input: byId, output: Invoice, summary: "One invoice with items and fiscal data", callers: INVOICES }),
  getInvoiceCounterparty: proc({
    method: "GET",
    path: "/invoices/:id/counterparty",
    input: byId,
    output: obj({
      role: oneOf("customer", "supplier"),
      tin: text().nullable(),
      name: text().nullable(),
      companyId: text().nullable(),
      address: text().nullable(),
      email: text().nullable(),
      // Set when a partner with this PIB exists.
      existingPartnerId: text().nullable(),
      sources: obj({ document: bool(), register: bool() }),
    }),
    summary: "The invoice's other party, to add as a partner",
    callers: INVOICES,
  }),
  listInvoicePayments: proc({
    method: "GET",
    path: "/invoices/:id/payments",
    input: byId,
    output: InvoicePaymentState,
    summary: "Payments and payment state of an invoice",
    callers: INVOICES,
  }),
  addInvoicePayment: proc({
    method: "POST",
    path: "/invoices/:id/payments",
    input: obj({
      id: text(),
      // A negative amount records the refund of an overpayment.
      amount: numericText(num().refine((v) => v !== 0, "Amount must not be zero")),
      paidOn: date(),
      method: oneOf("bank_transfer", "cash", "card", "compensation", "other"),
      reference: text().trim().max(100).nullish(),
      note: text().trim().max(500).nullish(),
    }),
    output: InvoicePaymentState,
    summary: "Record a payment",
    callers: INVOICES,
  }),
  deleteInvoicePayment: proc({
    method: "DELETE",
    path: "/invoices/:id/payments/:paymentId",
    input: obj({ id: text(), paymentId: text() }),
    output: InvoicePaymentState,
    summary: "Remove a payment",
    callers: INVOICES,
  }),
  duplicateInvoice: proc({
    method: "POST",
    path: "/invoices/:id/duplicate",
    input: byId,
    output: InvoiceHeader,
    summary: "Copy an invoice as a new draft",
    callers: INVOICES,
  }),
  getInvoiceActions: proc({
    method: "GET",
    path: "/invoices/:id/actions",
    input: byId,
    output: obj({
      sendToSef: ActionCheck,
      fiscalize: ActionCheck,
      fiscalCopy: ActionCheck,
      fiscalRefund: ActionCheck,
      settleAdvance: ActionCheck,
      advanceOrderId: text().nullable().optional(),
      justSave: obj({ ok: always(true) }),
    }),
    summary: "Which actions the invoice allows, and what is missing",
    callers: INVOICES,
  }),
  acceptPurchaseInvoice: proc({
    method: "POST",
    path: "/invoices/:id/accept-purchase",
    // false rejects, which needs a comment.
    input: obj({ id: text(), accepted: bool(), comment: text().nullish() }),
    output: accepted,
    summary: "Accept or reject a purchase invoice in SEF",
    callers: INVOICES,
  }),
  acceptPurchaseInvoices: proc({
    method: "POST",
    path: "/invoices/accept-purchase-bulk",
    input: obj({ ids: list(text()).min(1).max(200) }),
    output: obj({
      queued: list(obj({ id: text(), jobId: text() })),
      skipped: list(obj({ id: text(), reason: oneOf("not_found", "not_purchase", "no_sef_id", "not_decidable", "enqueue_failed") })),
    }),
    summary: "Accept several purchase invoices in SEF",
    callers: INVOICES,
  }),
  // The whole input record, as for a create.
  updateInvoice: proc({
    method: "PUT",
    path: "/invoices/:id",
    input: obj({ id: text(), ...invoiceInputFields }),
    output: InvoiceHeader,
    summary: "Change a draft invoice",
    callers: INVOICES,
  }),
  deleteInvoice: proc({ method: "DELETE", path: "/invoices/:id", input: byId, output: deleteAnswer, summary: "Delete an invoice", callers: INVOICES }),
  finalizeInvoice: proc({
    method: "POST",
    path: "/invoices/:id/finalize",
    input: obj({ id: text(), processingKind: oneOf(...PROCESSING_KINDS).optional() }),
    output: obj({ success: bool(), invoiceId: text(), pdfJobId: text().optional(), error: errorDetail.optional() }),
    summary: "Draft to final",
    callers: INVOICES,
  }),
  cancelInvoice: proc({ method: "POST", path: "/invoices/:id/cancel", input: byId, output: stateChange, summary: "Final to cancelled", callers: INVOICES }),
  sendToSef: proc({
    method: "POST",
    path: "/invoices/:id/send-sef",
    input: byId,
    output: either(
      accepted,
      obj({ success: bool(), invoiceId: text(), efakturaInvoiceId: num().optional(), error: errorDetail.optional() }),
    ),
    summary: "Send a sales invoice to SEF",
    callers: INVOICES,
  }),
  subscribeForSefNotifications: proc({
    method: "POST",
    path: "/efaktura/subscribe-for-sef",
    input: obj({ webhookUrl: text().min(1) }),
    output: obj({ accepted: always(true), jobIds: list(text()), total: num() }),
    summary: "Subscribe every organisation to SEF notifications",
    callers: [],
  }),
  getInvoiceActivity: proc({
    method: "GET",
    path: "/invoices/:id/activity",
    input: byId,
    output: InvoiceActivity,
    summary: "The document's timeline",
    callers: INVOICES,
  }),
  sendInvoiceEmail: proc({
    method: "POST",
    path: "/invoices/:id/email",
    input: obj({
      id: text(),
      to: email(text().trim()),
      kind: oneOf("invoice", "reminder"),
      message: text().max(2000).optional(),
    }),
    output: obj({ to: text(), sentAt: dateTime() }),
    summary: "E-mail the invoice or a payment reminder",
    callers: INVOICES,
  }),
  getInvoiceListSummary: proc({
    method: "GET",
    path: "/invoices/summary",
    input: obj({ direction: oneOf("sales", "purchase").optional() }).optional(),
    output: obj({
      // invoice: the invoices paid by transfer.
      counts: obj({ all: num(), invoice: num(), fiscal: num(), drafts: num() }),
      last30Days: obj({ amount: num() }),
    }),
    summary: "Tab counts and 30-day turnover",
    callers: INVOICES,
  }),
} as const;

const byFiscalInvoice = obj({ fiscalInvoiceId: text().min(1) });

export const documentsProcs = {
  getInvoicePdf: proc({
    method: "GET",
    path: "/invoices/:id/pdf",
    input: obj({ id: text().min(1) }),
    output: StoredDocument,
    summary: "The stored PDF of an invoice",
    callers: INVOICES,
  }),
  regenerateInvoicePdf: proc({
    method: "POST",
    path: "/invoices/:id/pdf/regenerate",
    input: byId,
    output: StoredDocument,
    summary: "Render an invoice PDF again",
    callers: [],
  }),
  getFiscalReceiptPdf: proc({
    method: "GET",
    path: "/fiscal-receipts/:fiscalInvoiceId/pdf",
    input: byFiscalInvoice,
    output: StoredDocument,
    summary: "The stored A4 PDF of a fiscal receipt",
    callers: INVOICES,
  }),
  regenerateFiscalReceiptPdf: proc({
    method: "POST",
    path: "/fiscal-receipts/:fiscalInvoiceId/pdf/regenerate",
    input: byFiscalInvoice,
    output: StoredDocument,
    summary: "Render a fiscal receipt PDF again",
    callers: [],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type InvoiceLineInput = InferInput<typeof InvoiceLineInput>;
export type InvoiceInput = InferInput<typeof InvoiceInput>;
export type Invoice = Infer<typeof Invoice>;
export type InvoiceListQuery = InferInput<typeof InvoiceListQuery>;
export type InvoicePayment = Infer<typeof InvoicePayment>;
export type InvoicePaymentState = Infer<typeof InvoicePaymentState>;
export type InvoiceActivity = Infer<typeof InvoiceActivity>;
export type StoredDocument = Infer<typeof StoredDocument>;

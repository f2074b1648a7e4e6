// Imported bank statements, their lines and the matching of lines to invoices, the statement e-mail
// address (group "banking"), and card payments through the Banca Intesa gateway with its settings
// (group "payments"). Money is decimal text; limit and offset accept numeric text.
import { proc, type ErrorMap } from "./dsl";
import {
  always,
  bool,
  dateTime,
  decimalInput,
  decimalText,
  list,
  map,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  type Infer,
  type InferInput,
} from "./schema";
import { limitOffset } from "./shared";

const nullableText = () => text().nullable();
const limit = (max: number) => numericText(whole().min(1).max(max)).optional();
const offset = () => numericText(whole().min(0)).optional();

// ---- Statements ------------------------------------------------------------------------------------

export const BankStatement = obj({
  id: text(),
  bankAccountId: text(),
  accountNumber: text(),
  bankName: nullableText(),
  accountLabel: nullableText(),
  statementNumber: text(),
  statementDate: text(),
  currency: text(),
  openingBalance: decimalText().nullable(),
  closingBalance: decimalText().nullable(),
  totalDebit: decimalText().nullable(),
  totalCredit: decimalText().nullable(),
  // The file format read, and how the statement arrived.
  format: text(),
  source: text(),
  fileName: nullableText(),
  // Among others "needs_review" (the lines do not add up to the totals) and "reviewed".
  status: text(),
  issues: list(text()),
  transactionCount: num(),
  matchedCount: num(),
  unmatchedCount: num(),
  continuity: obj({
    // Statement numbers missing before this one.
    gap: obj({ from: num(), to: num() }).nullable(),
    // The opening balance differs from the previous statement's closing balance.
    openingMismatch: obj({ previousNumber: text(), previousDate: text(), previousClosing: text(), opening: text() }).nullable(),
  }),
  createdAt: dateTime(),
});

const lineFields = {
  id: text(),
  position: num(),
  // "in" or "out"
  direction: text(),
  amount: decimalText(),
  bookingDate: nullableText(),
  valueDate: nullableText(),
  counterpartyName: nullableText(),
  counterpartyAccount: nullableText(),
  paymentCode: nullableText(),
  purpose: nullableText(),
  debitReference: nullableText(),
  creditReference: nullableText(),
  bankReference: nullableText(),
  matchStatus: text(),
  matchSource: nullableText(),
};

export const BankStatementLine = obj({
  ...lineFields,
  matchedInvoice: obj({ invoiceId: text(), documentNumber: nullableText() }).nullable(),
  suggestions: list(
    obj({
      invoiceId: text(),
      documentNumber: nullableText(),
      partnerName: nullableText(),
      issuedAt: dateTime(),
      remaining: decimalText(),
      reason: text(),
    }),
  ),
});

export const BankStatementRef = obj({
  statementId: text(),
  statementNumber: text(),
  statementDate: text(),
  accountNumber: text(),
  accountLabel: nullableText(),
});

export const StatementInbox = obj({
  configured: bool(),
  // The organisation's statement e-mail address.
  address: nullableText(),
  allowedSenders: list(text()),
  // Known bank senders.
  bankSenders: list(text()),
});

export const StatementEmail = obj({
  id: text(),
  fromAddress: text(),
  subject: nullableText(),
  status: text(),
  error: nullableText(),
  receivedAt: dateTime(),
  processedAt: dateTime().nullable(),
  textBody: nullableText(),
  confirmationLink: nullableText(),
  attachments: list(
    obj({
      fileName: text(),
      sizeBytes: num(),
      outcome: text(),
      statementId: nullableText(),
      autoMatched: num().nullable(),
      error: nullableText(),
      downloadUrl: nullableText(),
    }),
  ),
});

// ---- Card payments ---------------------------------------------------------------------------------

export const CardPaymentOperation = obj({
  type: text(),
  amount: nullableText(),
  at: text(),
  ok: bool(),
  response: nullableText(),
  procReturnCode: nullableText(),
  transId: nullableText(),
  errMsg: nullableText(),
});

export const CardPayment = obj({
  id: text(),
  status: text(),
  provider: text(),
  environment: text(),
  transactionType: text(),
  providerOrderId: text(),
  amount: decimalText(),
  refundedAmount: decimalText(),
  capturedAmount: decimalText().nullable(),
  currency: text(),
  reference: nullableText(),
  description: nullableText(),
  customer: map().nullable(),
  items: list(map()).nullable(),
  metadata: map().nullable(),
  returnMode: text(),
  returnUrl: nullableText(),
  webhookUrl: nullableText(),
  // The bank's answer.
  bank: obj({
    response: nullableText(),
    authCode: nullableText(),
    procReturnCode: nullableText(),
    transId: nullableText(),
    hostRefNum: nullableText(),
    mdStatus: nullableText(),
    errMsg: nullableText(),
    maskedPan: nullableText(),
    cardBrand: nullableText(),
    trxDate: nullableText(),
    providerStatus: nullableText(),
  }),
  // The bank's signature was checked.
  hashVerified: bool(),
  operations: list(CardPaymentOperation),
  paidAt: nullableText(),
  createdAt: text(),
  updatedAt: text(),
});

const TRANSACTION_TYPES = ["Auth", "PreAuth"] as const;
const LANGS = ["sr", "en"] as const;

// The store key and API password are write-only. The webhook secret comes in the clear: owners and
// admins copy it into their shop, which checks the payment webhooks with it.
export const IntesaSettings = obj({
  enabled: bool(),
  environment: oneOf("test", "production"),
  // The merchant id.
  clientId: nullableText(),
  hasStoreKey: bool(),
  storeKeyMasked: nullableText(),
  apiUser: nullableText(),
  hasApiPassword: bool(),
  apiPasswordMasked: nullableText(),
  transactionType: oneOf(...TRANSACTION_TYPES),
  lang: oneOf(...LANGS),
  // Overrides of the bank's addresses.
  gateUrl: nullableText(),
  apiUrl: nullableText(),
  webhookSecret: nullableText(),
  // The addresses in use, and the bank's merchant centre.
  effectiveGateUrl: text(),
  effectiveApiUrl: text(),
  merchantCenterUrl: text(),
});

const nullish = () => text().nullish();

export const CardPaymentInput = obj({
  amount: decimalInput(),
  currency: text().optional(),
  reference: nullish(),
  description: nullish(),
  customer: obj({
    name: nullish(),
    email: nullish(),
    phone: nullish(),
    address: nullish(),
    city: nullish(),
    postalCode: nullish(),
    country: nullish(),
    shippingAddress: nullish(),
  }).nullish(),
  items: list(
    obj({
      name: text().trim().min(1).max(255),
      code: nullish(),
      quantity: num().min(0),
      unitPrice: decimalInput(),
      total: decimalInput(),
      vatRate: num().nullish(),
    }),
  ).nullish(),
  metadata: map().nullish(),
  // platform: the bank returns the buyer to the service, which redirects to returnUrl; merchant: the
  // shop posts the form itself and forwards the bank's post to submitIntesaReturn.
  returnMode: oneOf("platform", "merchant").optional(),
  okUrl: nullish(),
  failUrl: nullish(),
  returnUrl: nullish(),
  shopUrl: nullish(),
  // The final status is posted here, signed in "X-Torvik-Signature" ("t=" Unix time ",v1=" hex
  // HMAC-SHA256 of the time, "." and the body, keyed with the webhook secret).
  webhookUrl: nullish(),
  lang: oneOf(...LANGS).optional(),
  transactionType: oneOf(...TRANSACTION_TYPES).optional(),
});

// ---- Procedures ------------------------------------------------------------------------------------

const STATEMENT_NOT_FOUND: ErrorMap = { NOT_FOUND: { status: 404, message: "Bank statement not found." } };
const LINE_NOT_FOUND: ErrorMap = { NOT_FOUND: { status: 404, message: "Statement line not found." } };
// The seven payment procedures that address one payment or create one.
const PAYMENT_ERRORS: ErrorMap = {
  NOT_FOUND: { status: 404, message: "Payment not found." },
  BAD_REQUEST: { status: 400, message: "Invalid payment request." },
  BANK_ERROR: { status: 502, message: "The bank rejected the request." },
};

const STATEMENTS = ["bank statements"];
const ONLINE_PAYMENTS = ["online payments"];
const byId = obj({ id: text().min(1) });
const statementWithLines = BankStatement.extend({ transactions: list(BankStatementLine) });
const lineWithRef = BankStatementLine.extend({ statement: BankStatementRef });
const suggestedLine = obj({ ...lineFields, statement: BankStatementRef, reason: text() });

export const bankingProcs = {
  listBankStatements: proc({
    method: "GET",
    path: "/bank-statements",
    input: obj({ bankAccountId: text().optional(), limit: limit(200), offset: offset() }),
    // Newest first.
    output: limitOffset(BankStatement),
    summary: "Imported statements, newest first",
    callers: STATEMENTS,
  }),
  getBankStatement: proc({
    method: "GET",
    path: "/bank-statements/{id}",
    input: byId,
    output: statementWithLines,
    errors: STATEMENT_NOT_FOUND,
    summary: "A statement with its lines",
    callers: STATEMENTS,
  }),
  importBankStatement: proc({
    method: "POST",
    path: "/bank-statements",
    // A Raiffeisen XML statement, or a Raiffeisen, Banca Intesa or ALTA banka PDF, of one of the
    // organisation's accounts. A repeat answers duplicate true; a statement that does not add up is
    // stored as "needs_review" with no line matched; lines not in RSD are never matched.
    input: obj({
      fileName: text().trim().max(255),
      contentBase64: text().min(1).max(14_000_000, "The file is larger than 10 MB."),
    }),
    output: obj({ duplicate: bool(), autoMatched: num(), statement: BankStatement }),
    summary: "Import a statement file",
    callers: STATEMENTS,
  }),
  deleteBankStatement: proc({
    method: "DELETE",
    path: "/bank-statements/{id}",
    // Its lines and the payments they recorded go with it.
    input: byId,
    output: obj({ success: always(true) }),
    errors: STATEMENT_NOT_FOUND,
    summary: "Delete a statement with its lines and recorded payments",
    callers: STATEMENTS,
  }),
  confirmBankStatement: proc({
    method: "POST",
    path: "/bank-statements/{id}/confirm",
    // "needs_review" becomes "reviewed" and its lines are matched; otherwise unmatched lines again.
    input: byId,
    output: obj({ matched: num(), statement: BankStatement }),
    errors: STATEMENT_NOT_FOUND,
    summary: "Confirm a checked statement and match its lines",
    callers: STATEMENTS,
  }),
  matchBankTransaction: proc({
    method: "POST",
    path: "/bank-transactions/{id}/match",
    // Records the line's amount as a bank-transfer payment on the invoice.
    input: obj({ id: text(), invoiceId: text().min(1) }),
    output: BankStatementLine,
    errors: LINE_NOT_FOUND,
    summary: "Match a line to an invoice",
    callers: STATEMENTS,
  }),
  unmatchBankTransaction: proc({
    method: "POST",
    path: "/bank-transactions/{id}/unmatch",
    input: obj({ id: text() }),
    output: BankStatementLine,
    errors: LINE_NOT_FOUND,
    summary: "Undo a line's match",
    callers: STATEMENTS,
  }),
  ignoreBankTransaction: proc({
    method: "POST",
    path: "/bank-transactions/{id}/ignore",
    // Fees, salaries, transfers between own accounts; false puts the line back among the unmatched.
    input: obj({ id: text(), ignored: bool() }),
    output: BankStatementLine,
    errors: LINE_NOT_FOUND,
    summary: "Mark a line as needing no invoice",
    callers: STATEMENTS,
  }),
  autoMatchBankTransactions: proc({
    method: "POST",
    path: "/bank-transactions/auto-match",
    // All statements when absent; those needing review, or not in RSD, are skipped.
    input: obj({ statementId: text().optional() }),
    output: obj({ matched: num() }),
    summary: "Run the automatic matching again",
    callers: STATEMENTS,
  }),
  listUnmatchedBankTransactions: proc({
    method: "GET",
    path: "/bank-transactions/unmatched",
    input: obj({
      direction: oneOf("in", "out").optional(),
      bankAccountId: text().optional(),
      // Name, account, description and references; an amount typed as one.
      search: text().max(200).optional(),
      limit: limit(100),
      offset: offset(),
    }),
    output: limitOffset(lineWithRef),
    summary: "Lines still waiting for an invoice",
    callers: STATEMENTS,
  }),
  suggestBankTransactionsForInvoice: proc({
    method: "GET",
    path: "/bank-transactions/for-invoice/{invoiceId}",
    // Strongest reason first: the reference names the invoice, the amount owed from its company, the
    // amount alone, the company alone.
    input: obj({ invoiceId: text().min(1) }),
    output: obj({ direction: oneOf("in", "out"), items: list(suggestedLine) }),
    errors: { NOT_FOUND: { status: 404, message: "Invoice not found." } },
    summary: "Lines that may pay an invoice",
    callers: STATEMENTS,
  }),
  getBankStatementInbox: proc({
    method: "GET",
    path: "/bank-statement-inbox",
    output: StatementInbox,
    summary: "The statement e-mail address",
    callers: STATEMENTS,
  }),
  renewBankStatementInboxAddress: proc({
    method: "POST",
    path: "/bank-statement-inbox/address",
    // Mail to the old address is no longer accepted.
    output: StatementInbox,
    summary: "Make a new statement address",
    callers: STATEMENTS,
  }),
  updateBankStatementInboxSenders: proc({
    method: "PUT",
    path: "/bank-statement-inbox/senders",
    // An address, or a domain that covers its subdomains; an empty list accepts any sender.
    input: obj({ allowedSenders: list(text().trim().max(320)).max(20) }),
    output: StatementInbox,
    summary: "Set the accepted senders",
    callers: STATEMENTS,
  }),
  listBankStatementEmails: proc({
    method: "GET",
    path: "/bank-statement-emails",
    input: obj({ limit: limit(100), offset: offset() }),
    output: limitOffset(StatementEmail),
    summary: "E-mails received at the address",
    callers: STATEMENTS,
  }),
  processBankStatementEmail: proc({
    method: "POST",
    path: "/bank-statement-emails/{id}/process",
    input: byId,
    output: StatementEmail,
    errors: { NOT_FOUND: { status: 404, message: "Email not found." } },
    summary: "Import a received e-mail's statements again",
    callers: STATEMENTS,
  }),
} as const;

const settingsUpdate = obj({
  enabled: bool().optional(),
  environment: oneOf("test", "production").optional(),
  transactionType: oneOf(...TRANSACTION_TYPES).optional(),
  lang: oneOf(...LANGS).optional(),
  clientId: nullish(),
  // Write-only, kept encrypted.
  storeKey: nullish(),
  apiUser: nullish(),
  apiPassword: nullish(),
  gateUrl: nullish(),
  apiUrl: nullish(),
});
const amountInput = obj({ id: text(), amount: decimalInput().nullish() });

export const paymentsProcs = {
  getIntesaSettings: proc({ method: "GET", path: "/intesa/settings", input: obj({}), output: IntesaSettings, summary: "Card gateway settings", callers: ONLINE_PAYMENTS }),
  updateIntesaSettings: proc({
    method: "POST",
    path: "/intesa/settings",
    // The first save makes a webhook secret.
    input: settingsUpdate,
    output: IntesaSettings,
    summary: "Change them",
    callers: ONLINE_PAYMENTS,
  }),
  rotateIntesaWebhookSecret: proc({
    method: "POST",
    path: "/intesa/settings/webhook-secret",
    // The shop must be given the new value.
    input: obj({}),
    output: IntesaSettings,
    summary: "Issue a new webhook signing secret",
    callers: ONLINE_PAYMENTS,
  }),
  createPayment: proc({
    method: "POST",
    path: "/",
    input: CardPaymentInput,
    output: obj({
      payment: CardPayment,
      redirectUrl: text(),
      form: obj({ action: text(), method: always("POST"), fields: map(text()) }),
    }),
    errors: PAYMENT_ERRORS,
    summary: "Create a card payment",
    callers: [],
  }),
  listPayments: proc({
    method: "GET",
    path: "/",
    input: obj({ status: text().optional(), reference: text().optional(), limit: limit(200), offset: offset() }),
    output: limitOffset(CardPayment),
    summary: "Card payments",
    callers: [],
  }),
  getPayment: proc({ method: "GET", path: "/{id}", input: byId, output: CardPayment, errors: PAYMENT_ERRORS, summary: "One card payment", callers: [] }),
  submitIntesaReturn: proc({
    method: "POST",
    path: "/{id}/intesa-return",
    // Merchant mode: every field the bank posted, unchanged; the service checks the bank's signature
    // and asks the bank for the order status.
    input: obj({ id: text().min(1), fields: map(text()) }),
    output: CardPayment,
    errors: PAYMENT_ERRORS,
    summary: "Hand in the bank's result received by the shop",
    callers: [],
  }),
  refreshPayment: proc({ method: "POST", path: "/{id}/refresh", input: obj({ id: text() }), output: CardPayment, errors: PAYMENT_ERRORS, summary: "Ask the bank for the current status", callers: [] }),
  capturePayment: proc({
    method: "POST",
    path: "/{id}/capture",
    // "PreAuth" payments; no amount captures in full, a lower one captures part.
    input: amountInput,
    output: CardPayment,
    errors: PAYMENT_ERRORS,
    summary: "Capture an authorised payment",
    callers: [],
  }),
  voidPayment: proc({
    method: "POST",
    path: "/{id}/void",
    // The same day, before settlement.
    input: obj({ id: text() }),
    output: CardPayment,
    errors: PAYMENT_ERRORS,
    summary: "Void a payment on the same day",
    callers: [],
  }),
  refundPayment: proc({
    method: "POST",
    path: "/{id}/refund",
    // No amount refunds what is left; several partial refunds are allowed.
    input: amountInput,
    output: CardPayment,
    errors: PAYMENT_ERRORS,
    summary: "Refund a paid payment",
    callers: [],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type BankStatement = Infer<typeof BankStatement>;
export type BankStatementLine = Infer<typeof BankStatementLine>;
export type BankStatementRef = Infer<typeof BankStatementRef>;
export type StatementInbox = Infer<typeof StatementInbox>;
export type StatementEmail = Infer<typeof StatementEmail>;
export type CardPayment = Infer<typeof CardPayment>;
export type CardPaymentOperation = Infer<typeof CardPaymentOperation>;
export type IntesaSettings = Infer<typeof IntesaSettings>;
export type CardPaymentInput = InferInput<typeof CardPaymentInput>;

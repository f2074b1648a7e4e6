// The search parameters each route keeps; anything else is dropped.
type Raw = Record<string, unknown>;

const DIRECTIONS = new Set(["sales", "purchase"]);
const DOCUMENT_KINDS = new Set(["all", "invoice", "proforma", "credit_note", "fiscal", "einvoice", "advance"]);

export interface InvoiceSearch {
  direction?: "sales" | "purchase";
  documentKind?: string;
  invoice?: string;
  new?: "1";
  drafts?: true;
  // A new document's purpose, and the invoice a credit note is made from.
  intent?: "issue_invoice" | "issue_einvoice" | "create_proforma";
  creditNoteFor?: string;
  // A stored copy or refund of the opened receipt.
  fiscalRow?: string;
}

const INTENTS = new Set(["issue_invoice", "issue_einvoice", "create_proforma"]);

function isNew(value: unknown): boolean {
  return value === "1" || value === 1 || value === true;
}

export function invoiceSearch(raw: Raw): InvoiceSearch {
  const out: InvoiceSearch = {};
  if (typeof raw.direction === "string" && DIRECTIONS.has(raw.direction)) {
    out.direction = raw.direction as "sales" | "purchase";
  }
  if (typeof raw.documentKind === "string" && DOCUMENT_KINDS.has(raw.documentKind)) {
    out.documentKind = raw.documentKind;
  }
  if (typeof raw.invoice === "string" && raw.invoice !== "") {
    out.invoice = raw.invoice;
  }
  if (isNew(raw.new)) {
    out.new = "1";
  }
  if (raw.drafts === true || raw.drafts === "true" || raw.drafts === 1) {
    out.drafts = true;
  }
  if (typeof raw.intent === "string" && INTENTS.has(raw.intent)) {
    out.intent = raw.intent as NonNullable<InvoiceSearch["intent"]>;
  }
  if (typeof raw.creditNoteFor === "string" && raw.creditNoteFor !== "") {
    out.creditNoteFor = raw.creditNoteFor;
  }
  if (typeof raw.fiscalRow === "string" && raw.fiscalRow !== "") {
    out.fiscalRow = raw.fiscalRow;
  }
  return out;
}

export function productSearch(raw: Raw): { gtin?: string } {
  if (typeof raw.gtin === "number" && Number.isFinite(raw.gtin)) {
    return { gtin: String(raw.gtin) };
  }
  return typeof raw.gtin === "string" && raw.gtin !== "" ? { gtin: raw.gtin } : {};
}

export function taskSearch(raw: Raw): { new?: "1" } {
  return isNew(raw.new) ? { new: "1" } : {};
}

export function redirectSearch(raw: Raw): { redirect?: string } {
  return typeof raw.redirect === "string" ? { redirect: raw.redirect } : {};
}

export function eventSettingsSearch(raw: Raw): { tab?: string } {
  return typeof raw.tab === "string" ? { tab: raw.tab } : {};
}

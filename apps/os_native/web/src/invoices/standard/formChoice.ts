// Which form a document opens in, its title, the standard form's starting values, the processing
// kind it sends, its creation checklist and its "process" button.
import type { ProcessingKind } from "../taxes";

export type CreateIntent = "issue_invoice" | "issue_einvoice" | "create_proforma";
export type PageIntent = "fiscalization" | "invoice" | "efaktura";
export type Direction = "sales" | "purchase";
export type FormKind = "fiscal" | "efaktura" | "standard";

export const CREATE_INTENTS: readonly CreateIntent[] = ["issue_invoice", "issue_einvoice", "create_proforma"];

export function normalKind(kind: string | null | undefined): ProcessingKind {
  return kind === "fiscalization" || kind === "efaktura" ? kind : "basic";
}

// Editing uses the document's own kind; creating the page's and the intent's.
export function formKind(state: { editing: { processingKind?: string | undefined; state: string } | null; intent?: CreateIntent | null; pageIntent: PageIntent; wide: boolean }): FormKind {
  const kind = state.editing
    ? normalKind(state.editing.processingKind)
    : state.pageIntent === "fiscalization" || state.intent === "issue_invoice"
      ? "fiscalization"
      : state.intent === "issue_einvoice"
        ? "efaktura"
        : null;
  if (kind === "fiscalization") {
    return "fiscal";
  }
  if (kind === "efaktura") {
    // A draft edited on a wide screen uses the standard form.
    return state.editing && state.editing.state === "draft" && state.wide ? "standard" : "efaktura";
  }
  return "standard";
}

export function titleKey(editing: boolean, direction: Direction, fiscal: boolean): string {
  return `invoices.formHeader${editing ? "Edit" : "Create"}${direction === "purchase" ? "Purchase" : "Sales"}${fiscal ? "Fiscal" : "Invoice"}`;
}

export function startDirection(state: { editing: { direction: string } | null; intent?: CreateIntent | null; initialDirection?: Direction | null | undefined }): Direction {
  if (state.editing) {
    return state.editing.direction === "purchase" ? "purchase" : "sales";
  }
  if (state.intent) {
    return "sales";
  }
  return state.initialDirection === "purchase" ? "purchase" : "sales";
}

export function startInvoiceType(editing: { invoiceType?: number | undefined } | null, intent?: CreateIntent | null): string {
  if (editing) {
    return String(editing.invoiceType ?? 0);
  }
  return intent === "create_proforma" ? "1" : "0";
}

export type ProcessingMode = "standard" | "fiscalization";

// When editing, the document's own kind; when creating, the mode's, with e-invoicing only for RSD.
export function sentKind(state: { editingKind?: string | null | undefined; mode: ProcessingMode; sendToSef: boolean; currency: string }): ProcessingKind {
  if (state.editingKind !== undefined && state.editingKind !== null) {
    return normalKind(state.editingKind);
  }
  if (state.mode === "fiscalization") {
    return "fiscalization";
  }
  return state.sendToSef && state.currency === "RSD" ? "efaktura" : "basic";
}

// The "process" button of the standard form.
export function processButtonKey(kind: ProcessingKind): string {
  return kind === "efaktura" ? "invoices.saveAndSendEfaktura" : kind === "fiscalization" ? "invoices.saveAndFiscalize" : "invoices.buttonSaveAndIssue";
}

export interface ChecklistItem {
  key: string;
  done: boolean;
}

export function creationChecklist(state: { direction: Direction; buyerTin: string; supplierPicked: boolean; efaktura: boolean; sefRegistered: boolean; lines: readonly { tax: string }[] }): ChecklistItem[] {
  const items: ChecklistItem[] = [
    state.direction === "purchase" ? { key: "invoices.newPreflightSupplier", done: state.supplierPicked } : { key: "invoices.newPreflightBuyerTin", done: state.buyerTin.trim() !== "" },
  ];
  if (state.efaktura) {
    items.push({ key: "invoices.newPreflightSef", done: state.sefRegistered });
  }
  items.push({ key: "invoices.newPreflightLines", done: state.lines.length > 0 });
  items.push({ key: "invoices.newPreflightTaxes", done: state.lines.length > 0 && state.lines.every((l) => l.tax.trim() !== "") });
  return items;
}

// The line discounts the wide layout shows: what each line's discount takes off its quantity at the
// rounded price.
export function lineDiscounts(lines: readonly { quantity: number; unitPrice: number; total: number }[]): number {
  return lines.reduce((s, l) => s + Math.max(0, l.quantity * l.unitPrice - l.total), 0);
}

// Initials of the first two words of a name.
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => w.charAt(0).toUpperCase())
    .join("");
}

// A saved invoice opened in the form: the form's starting values from its detail, whether it may be
// changed, the partner shown for its buyer TIN until a saved partner is found, and the categories
// the picker lists.
import type { TaxLabelOption } from "../fiscal/codeTables";
import type { FormLine } from "./lines";
import type { PartnerHit } from "./lookups";
import { invoiceAmounts, moneyRound, parseNumber } from "./money";
import { grossLine } from "./taxes";

// The parts of `pos.getInvoice`'s answer the form reads.
export interface SavedInvoice {
  id: string;
  state: string;
  issuedAt: Date | string;
  amount: string;
  userId?: string | undefined;
  processingKind?: string | undefined;
  invoiceType?: number | undefined;
  transactionType?: number | undefined;
  transactionTypeNumeric?: number | undefined;
  cashierTin?: string | undefined;
  buyerTin?: string | undefined;
  buyerIdentificationKind?: string | undefined;
  buyerIdentificationValue?: string | undefined;
  buyerOptionalFieldKind?: string | undefined;
  buyerOptionalFieldValue?: string | undefined;
  discountPercent?: string | null | undefined;
  referentDocumentNumber?: string | undefined;
  referentDocumentDT?: Date | string | undefined;
  payments?: { paymentType: number; amount: number }[] | undefined;
  items?: { id: string; gtin: string; itemName: string; quantity: string; unitPrice: string; totalAmount: string; tax: string; discountPercent?: string | null | undefined; unit?: string | null | undefined }[] | undefined;
  categories?: CategoryRef[] | undefined;
  // A fiscalized receipt's signed journal and verification code, shown with its PDF actions.
  fiscalNumber?: string | undefined;
  fiscalJournal?: string | undefined;
  fiscalQrCode?: string | undefined;
  advertisement?: string | null | undefined;
}

export interface CategoryRef {
  id: string;
  name: string;
  path: string;
  color: string | null;
}

export interface EditAccess {
  // Nothing can be changed: the document is no longer a draft.
  locked: boolean;
  linesReadOnly: boolean;
  // An advance being edited keeps no separate save.
  hideSave: boolean;
}

// Final (and cancelled) documents change no more; an advance being edited keeps its lines.
export function editAccess(invoice: Pick<SavedInvoice, "state" | "invoiceType"> | null): EditAccess {
  if (!invoice) {
    return { locked: false, linesReadOnly: false, hideSave: false };
  }
  const locked = invoice.state !== "draft";
  const advance = invoice.invoiceType === 4;
  return { locked, linesReadOnly: locked || advance, hideSave: advance };
}

// The stored amount is above what the lines give by 0.01 or more: the lines were kept net of tax.
// The lines' amount is taken after the invoice discount, so that a discounted draft is not read
// as net.
export function storedAsNet(items: readonly { totalAmount: number }[], discountPercent: string | null | undefined, storedAmount: number): boolean {
  const computed = invoiceAmounts(
    items.map((i) => i.totalAmount),
    discountPercent ?? "",
  ).amount;
  return Number.isFinite(storedAmount) && storedAmount - computed >= 0.01 - 1e-9;
}

function decimalText(value: string | null | undefined): string {
  const n = parseNumber(value ?? "");
  return n > 0 ? String(n) : "";
}

// The form's lines from the saved ones; net lines are shown raised to gross, as the form works in
// gross amounts.
export function linesOf(invoice: SavedInvoice, options: readonly TaxLabelOption[]): FormLine[] {
  const items = invoice.items ?? [];
  const numeric = items.map((i) => ({ tax: i.tax, totalAmount: parseNumber(i.totalAmount), unitPrice: parseNumber(i.unitPrice) }));
  const net = storedAsNet(numeric, invoice.discountPercent, parseNumber(invoice.amount));
  return items.map((item, n) => {
    const shown = net ? grossLine(numeric[n]!, options) : numeric[n]!;
    return {
      id: item.id,
      productId: "",
      gtin: item.gtin ?? "",
      itemName: item.itemName,
      quantity: String(parseNumber(item.quantity)),
      unitPrice: String(shown.unitPrice),
      discountPercent: decimalText(item.discountPercent),
      totalAmount: moneyRound(shown.totalAmount).toFixed(2),
      tax: item.tax,
      unit: item.unit ?? "",
    };
  });
}

// The buyer of an edited invoice as its TIN alone, until a saved partner with that TIN is found.
export function provisionalPartner(tin: string | null | undefined): PartnerHit | null {
  const t = (tin ?? "").trim();
  return t === "" ? null : { id: "", name: "", tin: t };
}

// The search hit that replaces the provisional partner: exactly the same TIN.
export function partnerForTin(tin: string, hits: readonly PartnerHit[]): PartnerHit | null {
  const t = tin.trim();
  return t === "" ? null : (hits.find((h) => (h.tin ?? "").trim() === t) ?? null);
}

export interface PickerTerm {
  id: string;
  name: string;
  depth: number;
  color: string | null;
}

// The active terms in tree order, then any category the invoice holds that is not among them (an
// archived one), so that saving does not drop it.
export function pickerTerms(terms: readonly { id: string; name: string; depth: number; color: string | null }[], held: readonly CategoryRef[]): PickerTerm[] {
  const listed = new Set(terms.map((t) => t.id));
  return [
    ...terms.map((t) => ({ id: t.id, name: t.name, depth: t.depth, color: t.color })),
    ...held.filter((c) => !listed.has(c.id)).map((c) => ({ id: c.id, name: c.path || c.name, depth: 0, color: c.color })),
  ];
}

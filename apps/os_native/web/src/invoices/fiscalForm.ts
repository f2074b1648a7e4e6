// The fiscal form's rules outside the screen: the invoice types it offers, when the additional
// fiscal data opens by itself, and why its buttons are disabled.
import { invoiceTypeOptions, type CodeOption } from "../fiscal/codeTables";
import type { BlockReason } from "../fiscal/deviceStatus";
import type { Payment } from "./money";
import { isAdvanceSale, paymentsAcceptable } from "./payments";

// Normal, proforma, training and advance; a copy only when it is the current value.
export function fiscalInvoiceTypes(current: string | null | undefined): CodeOption[] {
  return invoiceTypeOptions(current);
}

const TIN_CODES = new Set(["10", "14"]);

export function takesPartnerTin(kind: string): boolean {
  return TIN_CODES.has(kind.trim());
}

// Open when an optional buyer field is set or the identification is not a plain "10" with the
// partner's TIN.
export function additionalDataOpen(state: { kind: string; value: string; partnerTin: string; optionalKind: string; optionalValue: string }): boolean {
  if (state.optionalKind.trim() !== "" || state.optionalValue.trim() !== "") {
    return true;
  }
  const kind = state.kind.trim();
  const value = state.value.trim();
  if (kind === "10" || kind === "") {
    return value !== "" && value !== state.partnerTin.trim();
  }
  return true;
}

// The reason the footer's buttons are disabled, as a message key; null when they are not.
export function footerBlock(state: {
  block: BlockReason | null;
  invoiceType: string;
  transactionType: string;
  lineCount: number;
  total: number;
  payments: readonly Payment[];
}): string | null {
  if (state.block) {
    return `invoices.sdcCreateBlocked.${state.block}`;
  }
  const advance = isAdvanceSale(state.invoiceType, state.transactionType);
  if (advance && state.lineCount === 0) {
    return "advances.orderSectionNeedsItems";
  }
  if (!paymentsAcceptable(state.total, state.payments, advance)) {
    return advance ? "invoices.paymentSplitAdvanceRequired" : "invoices.paymentSplitMustMatchTotal";
  }
  return null;
}

// What an advance order's sheet offers: the enable rules of its buttons, the labels of its payment
// history, which advances can be refunded, the status badges and the card's progress.
import type { BadgeVariant } from "../../blocks/parts";
import type { z } from "../../contract/schema";
import type { AdvanceLinkedInvoice, AdvanceOrder } from "../../contract/pos.catalog";

export type Order = z.output<typeof AdvanceOrder>;
export type LinkedInvoice = z.output<typeof AdvanceLinkedInvoice>;
type OrderState = Pick<Order, "status" | "advancePaid" | "remaining">;

export const STATUS_BADGES: Readonly<Record<Order["status"], BadgeVariant>> = {
  draft: "secondary",
  partially_paid: "warn",
  fully_paid: "info",
  settled: "ok",
  cancelled: "bad",
};

export function isOpen(order: Pick<Order, "status">): boolean {
  return order.status !== "settled" && order.status !== "cancelled";
}

export function canAddPayment(order: OrderState): boolean {
  return isOpen(order) && order.remaining > 0;
}

// A draft, or an order nothing has been paid on yet.
export function canCancel(order: OrderState): boolean {
  return isOpen(order) && (order.status === "draft" || order.advancePaid <= 0);
}

export function canSettle(order: Pick<Order, "status">): boolean {
  return order.status === "fully_paid";
}

export const isFiscalized = (i: Pick<LinkedInvoice, "fiscalStatus">) => i.fiscalStatus === "fiscalized" || i.fiscalStatus === "success";
const isAdvance = (i: Pick<LinkedInvoice, "invoiceType" | "transactionType">) => i.invoiceType === 4 && i.transactionType === 0;
const isAdvanceRefund = (i: Pick<LinkedInvoice, "invoiceType" | "transactionType">) => i.invoiceType === 4 && i.transactionType === 1;

export function historyLabel(i: Pick<LinkedInvoice, "invoiceType" | "transactionType" | "sourceDocumentRelation">): string {
  if (i.sourceDocumentRelation === "advance_settlement") {
    return "advances.detailLabelSettlement";
  }
  if (isAdvanceRefund(i)) {
    return "advances.detailLabelAdvanceRefund";
  }
  return isAdvance(i) ? "advances.detailLabelAdvance" : "advances.detailLabelInvoice";
}

export function refundable(order: Pick<Order, "status">, i: LinkedInvoice): boolean {
  return isOpen(order) && isAdvance(i) && isFiscalized(i);
}

// Percent paid, for the card's bar; 0 for an order of no amount.
export function progressPercent(order: Pick<Order, "advancePaid" | "totalAmount">): number {
  const total = Number(order.totalAmount);
  return total > 0 ? Math.round((order.advancePaid / total) * 100) : 0;
}

// The card's one action: settle a fully paid order, take a payment on a draft or partly paid one.
export function primaryAction(order: Pick<Order, "status">): "settle" | "payment" | null {
  if (order.status === "fully_paid") {
    return "settle";
  }
  return order.status === "draft" || order.status === "partially_paid" ? "payment" : null;
}

// Why the fiscal form's buttons are disabled for an advance, each on its own: a new order may be
// saved before anything is paid, but "process" needs a payment.
export function advanceFooter(state: { block: string | null; lineCount: number; payments: readonly { amount: number }[]; acceptable: boolean }): { save: string | null; process: string | null } {
  if (state.block) {
    const reason = `invoices.sdcCreateBlocked.${state.block}`;
    return { save: reason, process: reason };
  }
  if (state.lineCount === 0) {
    return { save: "advances.orderSectionNeedsItems", process: "advances.orderSectionNeedsItems" };
  }
  if (!state.payments.some((p) => p.amount > 0)) {
    return { save: null, process: "invoices.paymentSplitAdvanceRequired" };
  }
  return state.acceptable ? { save: null, process: null } : { save: "invoices.paymentSplitAdvanceRequired", process: "invoices.paymentSplitAdvanceRequired" };
}

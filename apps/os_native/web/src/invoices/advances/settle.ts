// Settling an advance order: the advance refund (AR) and then the closing sale (NS) that
// references it. Drafts a stopped settle left behind are reused; the refund always reaches the
// device first and its receipt is not printed; the first failure stops the sequence.
import type { z } from "../../contract/schema";
import type { AdvanceOrderDetail } from "../../contract/pos.catalog";
import { processInvoice, ProcessFailure, type ProcessDeps } from "./process";
import { isFiscalized } from "./rules";

export type OrderDetail = z.output<typeof AdvanceOrderDetail>;

export interface SettleDeps extends ProcessDeps {
  settleAdvanceOrder: (input: { orderId: string; paymentType: number }) => Promise<{ refundInvoiceId: string; settlementInvoiceId: string }>;
  // The list and the order read again.
  refresh: () => void | Promise<void>;
  leaveSettleView: () => void;
}

export type SettleOutcome = { ok: true } | { ok: false; message: string; key?: string | undefined; shown?: boolean };

export const SETTLE_FAILED = "Failed to settle order";

// The linked settlement (not cancelled) and the refund still to be fiscalized, when an earlier
// settle made them.
export function reusableDrafts(order: Pick<OrderDetail, "linkedInvoices">): { settlementId: string; refundId: string | null } | null {
  const live = order.linkedInvoices.filter((i) => i.state !== "cancelled");
  const settlement = live.find((i) => i.sourceDocumentRelation === "advance_settlement");
  if (!settlement) {
    return null;
  }
  const refund =
    live.find((i) => i.id === settlement.sourceDocumentId && i.sourceDocumentRelation === "advance_refund") ??
    live.find((i) => i.sourceDocumentRelation === "advance_refund");
  return { settlementId: settlement.id, refundId: refund && !isFiscalized(refund) ? refund.id : null };
}

function failure(error: unknown): SettleOutcome {
  if (error instanceof ProcessFailure) {
    return { ok: false, message: error.message, key: error.key };
  }
  return { ok: false, message: (error instanceof Error ? error.message : "") || SETTLE_FAILED };
}

export async function settleOrder(order: OrderDetail, paymentType: number, deps: SettleDeps): Promise<SettleOutcome> {
  let drafts = reusableDrafts(order);
  try {
    if (!drafts) {
      const made = await deps.settleAdvanceOrder({ orderId: order.id, paymentType });
      drafts = { settlementId: made.settlementInvoiceId, refundId: made.refundInvoiceId };
    }
  } catch (error) {
    return failure(error);
  }
  deps.leaveSettleView();
  await deps.refresh();
  try {
    if (drafts.refundId) {
      const refunded = await processInvoice(drafts.refundId, false, deps);
      await deps.refresh();
      if (!refunded) {
        return { ok: false, message: SETTLE_FAILED, shown: true };
      }
    }
    const sold = await processInvoice(drafts.settlementId, true, deps);
    await deps.refresh();
    return sold ? { ok: true } : { ok: false, message: SETTLE_FAILED, shown: true };
  } catch (error) {
    await deps.refresh();
    return failure(error);
  }
}

// When the invoice screen signs on this machine's fiscal processor instead of the back end, and
// which offline actions an invoice's detail offers.
import type { BlockReason } from "./deviceStatus";

export type OfflineReadiness = "unreachable" | "card_disconnected" | "pin_required" | "ready";

// Offline: the connectivity monitor says the server is out of reach, or the device-status read
// failed for want of a network.
export function screenOffline(serverUnreachable: boolean, statusReadNetworkFailure: boolean): boolean {
  return serverUnreachable || statusReadNetworkFailure;
}

export function offlineSigningReady(state: { offlineSaleAvailable: boolean; offline: boolean; capable: boolean; readiness: OfflineReadiness | null }): boolean {
  return state.offlineSaleAvailable && state.offline && state.capable && state.readiness === "ready";
}

export interface InvoiceShape {
  direction?: string | null;
  invoiceType?: number | null;
  transactionType?: number | null;
  advanceContinuation?: boolean | null;
  referentDocumentNumber?: string | null;
  itemCount: number;
}

// A plain sale that a fiscal processor can sign without the back end.
export function qualifiesForOfflineSigning(invoice: InvoiceShape): boolean {
  return (
    invoice.direction !== "purchase" &&
    (invoice.invoiceType ?? 0) === 0 &&
    (invoice.transactionType ?? 0) === 0 &&
    invoice.advanceContinuation !== true &&
    !invoice.referentDocumentNumber &&
    invoice.itemCount > 0
  );
}

// The reason that stops a fiscal receipt from being created at once; a qualifying invoice is not
// stopped by a back end that cannot be reached or has not answered yet.
export function createBlockedBy(reason: BlockReason | null, qualifies: boolean): BlockReason | null {
  if (qualifies && (reason === "unreachable" || reason === "loading")) {
    return null;
  }
  return reason;
}

export type CreatePlan = "sign-offline" | "create-on-server";

// Sign offline at once only when the server is unreachable right now; otherwise the back end is
// asked first and a network failure of a qualifying invoice falls back to offline signing.
export function createPlan(state: { qualifies: boolean; ready: boolean; serverUnreachableNow: boolean }): CreatePlan {
  return state.qualifies && state.ready && state.serverUnreachableNow ? "sign-offline" : "create-on-server";
}

export function fallBackToOffline(state: { qualifies: boolean; networkFailure: boolean }): boolean {
  return state.qualifies && state.networkFailure;
}

// Offline, the copy and refund are offered only when offline signing is ready and the detail allows them.
export function offlineActions(detail: { offlineCopyable?: boolean; offlineRefundable?: boolean }, ready: boolean): { copy: boolean; refund: boolean } {
  return { copy: ready && detail.offlineCopyable === true, refund: ready && detail.offlineRefundable === true };
}

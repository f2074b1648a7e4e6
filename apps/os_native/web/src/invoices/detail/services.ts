// The open document's reads and writes through the window's contract client: the detail online
// first (a queued sale of this till from the outbox), its actions, activity and payments, and the
// actions that are not fiscal (those go through the fiscal runner, which keeps the endpoint check and
// the kept device answer).
import { api, queryClient } from "../../app/services";
import { readLocalFiscalStatus } from "../../bridge/fiscalStatus";
import { queryKey } from "../../contract/client";
import type { Invoice } from "../../contract/pos.invoices";
import { onlineFirst } from "../../core/connectivity";
import { offlineReadiness } from "../../fiscal/deviceStatus";
import { jobTexts } from "../../fiscal/fiscalize";
import { jobFailureText, JobWaitError, waitForJob } from "../../fiscal/jobs";
import { offlineCapable } from "../../fiscal/offlineContext";
import { OFFLINE_ID_PREFIX } from "../../fiscal/offlineReceipts";
import { offlineQueuedSaleDetail } from "../../fiscal/offlineServices";
import { toastNotices } from "../../fiscal/services";
import { translations } from "../../i18n/MessageProvider";

export type DetailInvoice = Invoice & { offline?: boolean; offlineRefundable?: boolean; offlineCopyable?: boolean };
export type DetailActions = Awaited<ReturnType<typeof api.pos.getInvoiceActions>>;

const t = (key: string, values?: Record<string, string | number>) => translations("pos")(key, values);

export const detailKey = (id: string) => queryKey("pos.getInvoice", { id });

export async function loadDetail(id: string): Promise<DetailInvoice> {
  if (id.startsWith(OFFLINE_ID_PREFIX)) {
    const queued = await offlineQueuedSaleDetail(id);
    if (!queued) {
      throw new Error(t("invoices.detailNotFound"));
    }
    return { ...(queued as unknown as DetailInvoice), issuedAt: new Date(queued.issuedAt), createdAt: new Date(queued.createdAt), updatedAt: new Date(queued.updatedAt), fiscalizedAt: new Date(queued.fiscalizedAt) };
  }
  return onlineFirst(() => api.pos.getInvoice({ id }));
}

export async function offlineSigningReady(): Promise<boolean> {
  return offlineCapable() && offlineReadiness(await readLocalFiscalStatus()) === "ready";
}

// The invoice list, the open document and its parts.
export function refreshInvoices(): void {
  void queryClient.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "pos" });
}

const messageOf = (error: unknown) => (error instanceof Error && error.message !== "" ? error.message : "");

// The SEF decision on a purchase, waited for as a job; every outcome is one notice.
export async function decidePurchase(id: string, accepted: boolean, comment: string): Promise<boolean> {
  const trimmed = comment.trim();
  const failed = t(accepted ? "invoices.toastAcceptPurchaseFailed" : "invoices.toastRejectPurchaseFailed");
  const notice = toastNotices.loading(t(accepted ? "actions.accepting" : "actions.rejecting"));
  try {
    const answer = await api.pos.acceptPurchaseInvoice({ id, accepted, ...(trimmed ? { comment: trimmed } : {}) });
    if (!answer?.jobId) {
      toastNotices.error(failed, notice);
      return false;
    }
    await waitForJob((jobId) => api.jobs.getStatus({ jobId }), answer.jobId);
    toastNotices.success(t(accepted ? "invoices.toastPurchaseAccepted" : "invoices.toastPurchaseRejected"), notice);
    return true;
  } catch (error) {
    toastNotices.error(failed, notice, error instanceof JobWaitError ? jobFailureText(error, jobTexts(t)) : messageOf(error) || undefined);
    return false;
  } finally {
    refreshInvoices();
  }
}

type StateAnswer = { success: boolean; error?: { message: string } | undefined };

async function stateChange(run: () => Promise<StateAnswer>, success: string, refused: string, thrown: string): Promise<boolean> {
  try {
    const answer = await run();
    if (answer.success) {
      toastNotices.success(t(success));
      return true;
    }
    toastNotices.error(answer.error?.message || refused);
    return false;
  } catch {
    toastNotices.error(t(thrown));
    return false;
  } finally {
    refreshInvoices();
  }
}

export const finalizeBasic = (id: string) => stateChange(() => api.pos.finalizeInvoice({ id, processingKind: "basic" }), "invoices.toastFinalized", "Failed to finalize invoice", "invoices.toastFinalizeFailed");
export const cancelInvoice = (id: string) => stateChange(() => api.pos.cancelInvoice({ id }), "invoices.toastCancelled", "Failed to cancel invoice", "invoices.toastCancelFailed");

// The new draft's id, or null after the failure notice.
export async function duplicateInvoice(id: string): Promise<string | null> {
  try {
    const copy = await api.pos.duplicateInvoice({ id });
    toastNotices.success(t("invoices.toastDuplicated"));
    refreshInvoices();
    return copy.id;
  } catch {
    toastNotices.error(t("invoices.toastDuplicateFailed"));
    return null;
  }
}

// The whole input record of a final document, changed only by the given fields (the service takes
// the record as for a create).
export function completionRecord(invoice: DetailInvoice, fields: Record<string, unknown>): Record<string, unknown> & { id: string } {
  return {
    id: invoice.id,
    issuedAt: invoice.issuedAt,
    state: "draft",
    type: invoice.type,
    amount: invoice.amount,
    ...(invoice.processingKind ? { processingKind: invoice.processingKind } : {}),
    ...(invoice.buyerTin ? { buyerTin: invoice.buyerTin } : {}),
    ...fields,
  };
}

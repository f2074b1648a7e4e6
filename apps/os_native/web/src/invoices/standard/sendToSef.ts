// Sending a final sales document to SEF, once for every screen that offers it: pos.sendToSef
// answers a job, waited for with its progress shown, or a direct {success}; every outcome is one
// notice, and a failure is never reported twice.
import { jobFailureText, waitForJob, type JobTexts, type Notices, type ReadJob, type WaitOptions } from "../../fiscal/jobs";

export type SendAnswer = { accepted: true; jobId: string } | { success: boolean; invoiceId: string; error?: { code: string; message: string } | undefined };

export interface SefSendDeps {
  sendToSef: (input: { id: string }) => Promise<SendAnswer>;
  // Only for update-and-send: the invoice changed first with the given fields.
  updateInvoice?: (input: Record<string, unknown> & { id: string }) => Promise<unknown>;
  readJob: ReadJob;
  notices: Notices;
  jobTexts: JobTexts;
  t: (key: string) => string;
  // The invoice screens read again.
  refresh?: () => void;
  wait?: WaitOptions;
}

export const SEF_SENDING = "invoices.sefSending";
export const SEF_SEND_FAILED = "invoices.sefSendFailed";

function isJob(answer: SendAnswer): answer is { accepted: true; jobId: string } {
  return "jobId" in answer && typeof answer.jobId === "string";
}

// True once the document is on its way to SEF (the job finished, or the service said so).
export async function sendInvoiceToSef(id: string, deps: SefSendDeps): Promise<boolean> {
  const notice = deps.notices.loading(deps.t(SEF_SENDING));
  try {
    let answer: SendAnswer;
    try {
      answer = await deps.sendToSef({ id });
    } catch {
      deps.notices.error(deps.t("invoices.toastSefSendFailed"), notice);
      return false;
    }
    if (isJob(answer)) {
      try {
        await waitForJob(deps.readJob, answer.jobId, deps.wait);
      } catch (error) {
        deps.notices.error(jobFailureText(error, deps.jobTexts), notice);
        return false;
      }
      deps.notices.success(deps.t("invoices.toastSefSent"), notice);
      return true;
    }
    if (answer.success) {
      deps.notices.success(deps.t("invoices.toastSefSent"), notice);
      return true;
    }
    deps.notices.error(answer.error?.message || deps.t(SEF_SEND_FAILED), notice);
    return false;
  } finally {
    deps.refresh?.();
  }
}

// The SEF dialog's road: the invoice updated with the fields it asked for, then sent.
export async function updateAndSendToSef(id: string, fields: Record<string, unknown>, deps: SefSendDeps): Promise<boolean> {
  if (!deps.updateInvoice) {
    return sendInvoiceToSef(id, deps);
  }
  try {
    await deps.updateInvoice({ ...fields, id });
  } catch (error) {
    deps.notices.error(error instanceof Error && error.message !== "" ? error.message : deps.t("invoices.toastSefSendFailed"));
    return false;
  }
  return sendInvoiceToSef(id, deps);
}

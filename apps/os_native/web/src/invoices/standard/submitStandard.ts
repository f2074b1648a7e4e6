// "Save" and "process" of plain, e-invoicing and credit-note documents: create (or update) the
// draft; with "process" finalize it with its processing kind, then send it to SEF (e-invoicing) or
// fiscalize it (fiscal mode). Every failure names the saved draft so that a retry changes it.
import { alreadyFinal, FINALIZE_FAILED } from "../submit";
import { invoiceInput, type InvoiceRecord } from "../record";
import type { ProcessingKind } from "../taxes";

export interface StandardSubmitDeps {
  createInvoice: (input: ReturnType<typeof invoiceInput>) => Promise<{ id: string }>;
  updateInvoice: (input: ReturnType<typeof invoiceInput> & { id: string }) => Promise<{ id: string }>;
  finalizeInvoice: (input: { id: string; processingKind: ProcessingKind }) => Promise<{ success: boolean; error?: { message: string } | undefined }>;
  // Each shows its own notices; false once it has.
  sendToSef: (invoiceId: string) => Promise<boolean>;
  fiscalize: (invoiceId: string) => Promise<boolean>;
}

export type StandardOutcome =
  | { ok: true; kind: "saved" | "issued" | "sent" | "fiscalized"; invoiceId: string }
  | { ok: false; error: { key?: string; text?: string }; invoiceId?: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

async function finalize(id: string, kind: ProcessingKind, deps: StandardSubmitDeps): Promise<{ key?: string; text?: string } | null> {
  try {
    const answer = await deps.finalizeInvoice({ id, processingKind: kind });
    if (answer.success || alreadyFinal(answer.error?.message ?? "")) {
      return null;
    }
    return answer.error?.message ? { text: answer.error.message } : { key: FINALIZE_FAILED };
  } catch (error) {
    const message = messageOf(error);
    return alreadyFinal(message) ? null : message ? { text: message } : { key: FINALIZE_FAILED };
  }
}

export async function submitStandard(record: InvoiceRecord, deps: StandardSubmitDeps, existingId?: string): Promise<StandardOutcome> {
  const processing = record.submitIntent === "process";
  let id: string;
  try {
    const input = invoiceInput(record);
    id = existingId ? (await deps.updateInvoice({ ...input, id: existingId })).id : (await deps.createInvoice(input)).id;
  } catch (error) {
    // A retry after the sending failed: the draft is final already and goes on as it stands.
    if (existingId && processing && alreadyFinal(messageOf(error))) {
      id = existingId;
    } else {
      return { ok: false, error: { text: messageOf(error) } };
    }
  }
  if (!processing) {
    return { ok: true, kind: "saved", invoiceId: id };
  }
  const refused = await finalize(id, record.processingKind, deps);
  if (refused) {
    return { ok: false, error: refused, invoiceId: id };
  }
  if (record.processingKind === "efaktura") {
    return (await deps.sendToSef(id)) ? { ok: true, kind: "sent", invoiceId: id } : { ok: false, error: {}, invoiceId: id };
  }
  if (record.processingKind === "fiscalization") {
    return (await deps.fiscalize(id)) ? { ok: true, kind: "fiscalized", invoiceId: id } : { ok: false, error: {}, invoiceId: id };
  }
  return { ok: true, kind: "issued", invoiceId: id };
}

// What "save" and "process" do with a fiscal receipt: the device block check, signing on this
// machine's fiscal processor when the back end is out of reach, create or update, finalize, and
// fiscalize with the receipt printed. Every failure leaves the form as it was.
import { isNetworkFailure } from "../core/connectivity";
import type { BlockReason } from "../fiscal/deviceStatus";
import { createBlockedBy, createPlan, fallBackToOffline, qualifiesForOfflineSigning } from "../fiscal/offlineSwitch";
import type { OfflineResult, OfflineSaleInput } from "../fiscal/offlineSale";
import { invoiceInput, type InvoiceRecord } from "./record";

export const FINALIZE_FAILED = "invoices.finalizeFailed";

export interface SubmitDeps {
  createInvoice: (input: ReturnType<typeof invoiceInput>) => Promise<{ id: string }>;
  updateInvoice: (input: ReturnType<typeof invoiceInput> & { id: string }) => Promise<{ id: string }>;
  finalizeInvoice: (input: { id: string; processingKind: "fiscalization" }) => Promise<{ success: boolean; error?: { message: string } | undefined }>;
  // Fiscalizes a final invoice through the device route and prints its receipt; false once it has
  // shown its own failure.
  fiscalize: (invoiceId: string) => Promise<boolean>;
  signOffline: (input: OfflineSaleInput) => Promise<OfflineResult>;
  printOffline: (result: OfflineResult) => Promise<void>;
  // The block reason of the device status the screen reads.
  block: () => BlockReason | null;
  offlineReady: () => Promise<boolean>;
  serverUnreachableNow: () => boolean;
}

export type SubmitOutcome =
  | { ok: true; kind: "saved" | "fiscalized" | "signed-offline"; invoiceId: string | null; offline?: OfflineResult }
  | { ok: false; pinRequired: true }
  | { ok: false; error: { key?: string; text?: string }; invoiceId?: string };

// A refusal saying the invoice is already final means an earlier finalize went through.
export function alreadyFinal(message: string): boolean {
  return message.includes("must be draft") && message.includes("Current state: final");
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

function offlineInput(record: InvoiceRecord): OfflineSaleInput {
  const buyerId = record.buyerIdentificationKind && record.buyerIdentificationValue ? `${record.buyerIdentificationKind}:${record.buyerIdentificationValue}` : record.buyerTin ? `10:${record.buyerTin}` : undefined;
  return {
    items: (record.items ?? []).map((i) => ({ itemName: i.itemName, quantity: i.quantity, unitPrice: i.unitPrice, totalAmount: i.totalAmount, tax: i.tax, gtin: i.gtin || null, unit: i.unit ?? null })),
    invoiceDiscountPercent: record.discountPercent ? Number(record.discountPercent) : null,
    payments: record.payments ?? [],
    ...(buyerId ? { buyerId } : {}),
  };
}

async function finalize(id: string, deps: SubmitDeps): Promise<{ key?: string; text?: string } | null> {
  try {
    const answer = await deps.finalizeInvoice({ id, processingKind: "fiscalization" });
    if (answer.success || alreadyFinal(answer.error?.message ?? "")) {
      return null;
    }
    return answer.error?.message ? { text: answer.error.message } : { key: FINALIZE_FAILED };
  } catch (error) {
    const message = messageOf(error);
    if (alreadyFinal(message)) {
      return null;
    }
    return message ? { text: message } : { key: FINALIZE_FAILED };
  }
}

async function signHere(record: InvoiceRecord, deps: SubmitDeps): Promise<SubmitOutcome> {
  try {
    const result = await deps.signOffline(offlineInput(record));
    await deps.printOffline(result).catch(() => undefined);
    return { ok: true, kind: "signed-offline", invoiceId: null, offline: result };
  } catch (error) {
    return { ok: false, error: { text: messageOf(error) || "Offline fiscalization failed" } };
  }
}

export async function submitFiscalReceipt(record: InvoiceRecord, deps: SubmitDeps, existingId?: string): Promise<SubmitOutcome> {
  const processing = record.submitIntent === "process";
  const qualifies =
    processing &&
    !existingId &&
    qualifiesForOfflineSigning({
      direction: record.direction,
      invoiceType: record.invoiceType,
      transactionType: record.transactionTypeNumeric,
      advanceContinuation: record.advanceContinuation ?? null,
      referentDocumentNumber: record.referentDocumentNumber ?? null,
      itemCount: record.items?.length ?? 0,
    });
  let ready = false;
  if (processing) {
    const blocked = createBlockedBy(deps.block(), qualifies);
    if (blocked === "pin_required") {
      return { ok: false, pinRequired: true };
    }
    if (blocked) {
      return { ok: false, error: { key: `invoices.sdcCreateBlocked.${blocked}` } };
    }
    ready = qualifies && (await deps.offlineReady().catch(() => false));
    if (createPlan({ qualifies, ready, serverUnreachableNow: deps.serverUnreachableNow() }) === "sign-offline") {
      return signHere(record, deps);
    }
  }
  let id: string;
  try {
    const input = invoiceInput(record);
    id = existingId ? (await deps.updateInvoice({ ...input, id: existingId })).id : (await deps.createInvoice(input)).id;
  } catch (error) {
    if (ready && fallBackToOffline({ qualifies, networkFailure: isNetworkFailure(error) })) {
      return signHere(record, deps);
    }
    // A retry after the fiscalization itself failed: the draft is final already, so it goes on to
    // be fiscalized as it stands.
    if (existingId && processing && alreadyFinal(messageOf(error))) {
      id = existingId;
    } else {
      return { ok: false, error: { text: messageOf(error) } };
    }
  }
  if (!processing) {
    return { ok: true, kind: "saved", invoiceId: id };
  }
  const refused = await finalize(id, deps);
  if (refused) {
    return { ok: false, error: refused, invoiceId: id };
  }
  const fiscalized = await deps.fiscalize(id);
  return fiscalized ? { ok: true, kind: "fiscalized", invoiceId: id } : { ok: false, error: {}, invoiceId: id };
}

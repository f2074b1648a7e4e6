// One draft fiscal document of an advance order taken to the device: finalized as a fiscal receipt
// (an answer that it is final already counts as done), then fiscalized, its receipt printed or not.
import { alreadyFinal, FINALIZE_FAILED } from "../submit";

export interface ProcessDeps {
  finalizeInvoice: (input: { id: string; processingKind: "fiscalization" }) => Promise<{ success: boolean; error?: { message: string } | undefined }>;
  // False once it has shown its own failure.
  fiscalize: (invoiceId: string, options: { printReceipt: boolean }) => Promise<boolean>;
}

// A failure whose text is a catalog key (under "pos") or the service's own message.
export class ProcessFailure extends Error {
  override readonly name = "ProcessFailure";
  constructor(
    message: string,
    readonly key?: string,
  ) {
    super(message);
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

// True when fiscalized; false when the fiscalization failed and said so; throws a ProcessFailure
// when finalizing was refused.
export async function processInvoice(id: string, printReceipt: boolean, deps: ProcessDeps): Promise<boolean> {
  let refusal = "";
  try {
    const answer = await deps.finalizeInvoice({ id, processingKind: "fiscalization" });
    refusal = answer.success ? "" : (answer.error?.message ?? "\u0000");
  } catch (error) {
    refusal = messageOf(error) || "\u0000";
  }
  if (refusal !== "" && !alreadyFinal(refusal)) {
    throw refusal === "\u0000" ? new ProcessFailure("", FINALIZE_FAILED) : new ProcessFailure(refusal);
  }
  return deps.fiscalize(id, { printReceipt });
}

// What the receipt buttons do: the A4 receipt printed or saved (the stored copy first, else
// rendered here), and the slip saved.
import type { FiscalReceiptDocument } from "../../contract/pos.fiscal";
import type { SaveOptions } from "../../bridge/fileSave";
import type { DocumentModel } from "../model";
import { a4ReceiptFileName, a4ReceiptModel } from "./a4Receipt";

export interface A4SaveDeps {
  storedPdf(fiscalInvoiceId: string): Promise<{ url: string; filename: string }>;
  download(url: string): Promise<Uint8Array>;
  saveBytes(bytes: Uint8Array, fileName: string, options: SaveOptions): Promise<boolean>;
  saveModel(model: DocumentModel, fileName: string, options: SaveOptions): Promise<boolean>;
  warn(message: string, reason: unknown): void;
}

export type A4SaveOutcome = { saved: boolean; renderedLocally: boolean };

export interface A4PrintDeps extends Pick<A4SaveDeps, "storedPdf" | "download" | "warn"> {
  printBytes(bytes: Uint8Array): void;
  printModel(model: DocumentModel): Promise<void>;
}

// The back end's stored copy, or null (noted on the console) when it has none or it does not download.
async function storedCopy(doc: FiscalReceiptDocument, deps: Pick<A4SaveDeps, "storedPdf" | "download" | "warn">): Promise<{ bytes: Uint8Array; filename: string } | null> {
  const id = (doc.fiscalInvoiceId ?? "").trim();
  if (id === "") {
    return null;
  }
  try {
    const link = await deps.storedPdf(id);
    return { bytes: await deps.download(link.url), filename: link.filename };
  } catch (error) {
    deps.warn("[pos] stored fiscal receipt PDF unavailable", error);
    return null;
  }
}

// The stored copy when the back end has one and it downloads; any failure there falls back to a
// rendering on this machine under the dialog title given.
export async function saveA4Receipt(doc: FiscalReceiptDocument, qrCode: string | null | undefined, dialogTitle: string, deps: A4SaveDeps): Promise<A4SaveOutcome> {
  const stored = await storedCopy(doc, deps);
  if (stored) {
    return { saved: await deps.saveBytes(stored.bytes, stored.filename || a4ReceiptFileName(doc.meta.fiscalNumber), { dialogTitle }), renderedLocally: false };
  }
  const saved = await deps.saveModel(a4ReceiptModel(doc, qrCode), a4ReceiptFileName(doc.meta.fiscalNumber), { dialogTitle });
  return { saved, renderedLocally: true };
}

// Prints the stored copy the same way, else the receipt rendered here; true when rendered here.
export async function printA4Receipt(doc: FiscalReceiptDocument, qrCode: string | null | undefined, deps: A4PrintDeps): Promise<{ renderedLocally: boolean }> {
  const stored = await storedCopy(doc, deps);
  if (stored) {
    deps.printBytes(stored.bytes);
    return { renderedLocally: false };
  }
  await deps.printModel(a4ReceiptModel(doc, qrCode));
  return { renderedLocally: true };
}

// Rendering, saving and printing PDF documents. The renderer, the PDF writer and the font load
// with the first document, so the main bundle carries none of them.
import { browserDownload, PDF_FILTER, savePdfFile, saveBytesToFile, type SaveOptions } from "../bridge/fileSave";
import { isDesktopHost } from "../bridge/host";
import type { DocumentModel } from "./model";
import type { PdfDocumentRenderer } from "./PdfDocumentRenderer";

let renderer: Promise<PdfDocumentRenderer> | null = null;

export function pdfRenderer(): Promise<PdfDocumentRenderer> {
  renderer ??= Promise.all([import("./PdfDocumentRenderer"), import("./fonts").then((m) => m.loadNotoSansBase64())])
    .then(([module, font]) => new module.PdfDocumentRenderer(font))
    .catch((error: unknown) => {
      renderer = null;
      throw error;
    });
  return renderer;
}

export async function renderPdfBytes(model: DocumentModel): Promise<Uint8Array> {
  return (await pdfRenderer()).toBytes(model);
}

// Inside the desktop program through the save dialog (PDF filter unless another is given); in a
// browser as a download. False when the user cancelled.
export async function savePdfBytes(bytes: Uint8Array, fileName: string, options: SaveOptions = {}): Promise<boolean> {
  if (isDesktopHost()) {
    return saveBytesToFile(bytes, fileName, { ...options, filter: options.filter ?? PDF_FILTER });
  }
  browserDownload(bytes, fileName, "application/pdf");
  return true;
}

export async function saveDocumentModel(model: DocumentModel, fileName: string, options: SaveOptions = {}): Promise<boolean> {
  const doc = (await pdfRenderer()).render(model);
  return savePdfFile({ toBytes: () => new Uint8Array(doc.output("arraybuffer")), save: (name) => void doc.save(name) }, fileName, options);
}

export const PRINT_FRAME_LIFETIME_MS = 60_000;

export interface PrintDom {
  document: Pick<Document, "createElement" | "body">;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  later(fn: () => void, ms: number): void;
}

const pageDom = (): PrintDom => ({
  document,
  createObjectURL: (b) => URL.createObjectURL(b),
  revokeObjectURL: (u) => URL.revokeObjectURL(u),
  later: (fn, ms) => void setTimeout(fn, ms),
});

// The PDF asks for the print dialog when shown; it is shown in an invisible frame, which goes away
// with its URL a minute later (the dialog may still be open before that).
export async function printDocumentModel(model: DocumentModel, dom: PrintDom = pageDom()): Promise<void> {
  const doc = (await pdfRenderer()).render(model);
  doc.autoPrint();
  printPdfBytes(new Uint8Array(doc.output("arraybuffer")), dom);
}

export function printPdfBytes(bytes: Uint8Array, dom: PrintDom = pageDom()): void {
  const url = dom.createObjectURL(new Blob([bytes], { type: "application/pdf" }));
  const frame = dom.document.createElement("iframe");
  frame.style.position = "fixed";
  frame.style.width = "0";
  frame.style.height = "0";
  frame.style.border = "0";
  frame.style.right = "0";
  frame.style.bottom = "0";
  frame.setAttribute("aria-hidden", "true");
  frame.dataset.printFrame = "";
  frame.addEventListener("load", () => {
    try {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
    } catch {
      // A viewer that does not let the page print still honours the PDF's own print request.
    }
  });
  frame.src = url;
  dom.document.body.appendChild(frame);
  dom.later(() => {
    frame.remove();
    dom.revokeObjectURL(url);
  }, PRINT_FRAME_LIFETIME_MS);
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

// A stored document's bytes. Only a URL on the API's own origin gets the user's credentials; a signed
// URL elsewhere needs none and gets none.
export async function downloadPdf(url: string, api: { origin: string; token: () => string | null | undefined | Promise<string | null | undefined> }, fetchImpl: FetchLike = (u, i) => fetch(u, i)): Promise<Uint8Array> {
  const target = new URL(url, api.origin);
  const own = target.origin === new URL(api.origin).origin;
  const init: RequestInit = { method: "GET", credentials: own ? "include" : "omit", redirect: "follow" };
  if (own) {
    const token = await api.token();
    if (token) init.headers = { Authorization: `Bearer ${token}` };
  }
  const response = await fetchImpl(target.toString(), init);
  if (!response.ok) {
    throw new Error(`Download failed with status ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

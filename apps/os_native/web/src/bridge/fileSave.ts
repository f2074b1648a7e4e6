// Saving files: inside the desktop application through the save dialog and write_file_bytes,
// in a plain browser as a download.
import { framework, shell, type FileFilter } from "./commands";
import { isDesktopHost } from "./host";

export interface SaveOptions {
  dialogTitle?: string;
  filter?: FileFilter;
}

// True when the file was written, false when the user cancelled; a failed write passes on.
export async function saveBytesToFile(bytes: Uint8Array, fileName: string, options: SaveOptions = {}): Promise<boolean> {
  const downloads = await framework.downloadsFolder();
  const defaultPath = await framework.joinPath(downloads, fileName);
  const chosen = await framework.saveDialog({
    ...(options.dialogTitle !== undefined ? { title: options.dialogTitle } : {}),
    defaultPath,
    ...(options.filter ? { filters: [options.filter] } : {}),
  });
  if (chosen === null || chosen === undefined) {
    return false;
  }
  await shell.writeFileBytes(chosen, bytes);
  try {
    await framework.openPath(chosen);
  } catch {
    // The opener's scope admits no paths; opening is a courtesy.
  }
  return true;
}

export interface DownloadDom {
  document: Pick<Document, "createElement" | "body">;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  later(fn: () => void): void;
}

function browserDom(): DownloadDom {
  return {
    document,
    createObjectURL: (b) => URL.createObjectURL(b),
    revokeObjectURL: (u) => URL.revokeObjectURL(u),
    later: (fn) => setTimeout(fn, 0),
  };
}

export function browserDownload(data: Uint8Array | string, fileName: string, mediaType: string, dom: DownloadDom = browserDom()): void {
  const blob = new Blob([data], { type: mediaType });
  const url = dom.createObjectURL(blob);
  const link = dom.document.createElement("a");
  link.href = url;
  link.download = fileName;
  dom.document.body.appendChild(link);
  link.click();
  link.remove();
  dom.later(() => dom.revokeObjectURL(url));
}

export async function saveTextFile(
  text: string,
  fileName: string,
  mediaType: string,
  options: SaveOptions = {},
  dom?: DownloadDom,
): Promise<boolean> {
  const bytes = new TextEncoder().encode(text);
  if (isDesktopHost()) {
    return saveBytesToFile(bytes, fileName, options);
  }
  browserDownload(bytes, fileName, mediaType, dom);
  return true;
}

// What the PDF writer offers: its bytes, or a browser download of its own.
export interface PdfDocumentLike {
  toBytes(): Uint8Array | Promise<Uint8Array>;
  save(fileName: string): void;
}

export const PDF_FILTER: FileFilter = { name: "PDF", extensions: ["pdf"] };

export async function savePdfFile(pdf: PdfDocumentLike, fileName: string, options: SaveOptions = {}): Promise<boolean> {
  if (isDesktopHost()) {
    const bytes = await pdf.toBytes();
    return saveBytesToFile(bytes, fileName, { ...options, filter: options.filter ?? PDF_FILTER });
  }
  pdf.save(fileName);
  return true;
}

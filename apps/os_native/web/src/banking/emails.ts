// The received e-mails' rules. A mail comes from an outside sender: its confirmation link is offered
// only when it is https, and an attachment is fetched with the browser's credentials only from the
// API's own origin.
import { browserDownload, saveBytesToFile } from "../bridge/fileSave";
import { isDesktopHost } from "../bridge/host";
import { PDF_FILTER } from "../bridge/fileSave";
import type { StatementEmail } from "../contract/banking";

export const EMAIL_POLL_MS = 5_000;
export const EMAIL_PAGE_SIZES = [10, 20, 50, 100] as const;

export function pendingCount(emails: readonly Pick<StatementEmail, "status">[] | undefined): number {
  return (emails ?? []).filter((e) => e.status === "pending").length;
}

// The link and the host shown beside it, or null for anything but https.
export function confirmationTarget(link: string | null | undefined): { url: string; host: string } | null {
  if (!link) {
    return null;
  }
  try {
    const url = new URL(link);
    return url.protocol === "https:" && url.host !== "" ? { url: url.href, host: url.host } : null;
  } catch {
    return null;
  }
}

// An absolute address of the download, resolved against the API, and whether it is the API's origin.
export function downloadTarget(downloadUrl: string, apiBase: string): { url: string; sameOrigin: boolean } | null {
  try {
    const base = new URL(apiBase);
    const url = new URL(downloadUrl, base);
    if (url.protocol !== "https:" && url.protocol !== "http:") {
      return null;
    }
    return { url: url.href, sameOrigin: url.origin === base.origin };
  } catch {
    return null;
  }
}

export function attachmentType(fileName: string): string {
  return fileName.toLowerCase().endsWith(".xml") ? "application/xml" : "application/pdf";
}

export interface DownloadDeps {
  fetch: typeof fetch;
  desktop: () => boolean;
  save: (bytes: Uint8Array, fileName: string) => Promise<unknown>;
  offer: (bytes: Uint8Array, fileName: string, type: string) => void;
}

const defaults: DownloadDeps = {
  fetch: (input, init) => fetch(input, init),
  desktop: () => isDesktopHost(),
  save: (bytes, fileName) => saveBytesToFile(bytes, fileName, { filter: PDF_FILTER }),
  offer: (bytes, fileName, type) => browserDownload(bytes, fileName, type),
};

// Fails with "Download failed with status N" for an answer that is not a success.
export async function downloadFile(url: string, fileName: string, options: { type?: string; withCredentials: boolean }, deps: DownloadDeps = defaults): Promise<void> {
  const answer = await deps.fetch(url, { credentials: options.withCredentials ? "include" : "omit" });
  if (!answer.ok) {
    throw new Error(`Download failed with status ${answer.status}`);
  }
  const bytes = new Uint8Array(await answer.arrayBuffer());
  if (deps.desktop()) {
    await deps.save(bytes, fileName);
  } else {
    deps.offer(bytes, fileName, options.type ?? "application/pdf");
  }
}

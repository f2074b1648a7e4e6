// The designer's reference image outside the contract: the multipart upload with the bearer and the
// locale header, the download address cache, and the image fetched into a blob. A signed download
// address needs no bearer, so the token goes only to the back end's own origin, never to storage.
import { apiBaseUrl } from "../../../contract/client";
import { settings } from "../../../core/settings";
import { currentLocale, localeHeaders } from "../../../i18n/locale";

export interface ReferenceImagePorts {
  getToken: () => Promise<string | null> | string | null;
  getDownloadUrl: (fileId: string) => Promise<{ url: string }>;
  deleteFile: (fileId: string) => Promise<unknown>;
  fetch?: typeof fetch;
  serverUrl?: string;
  apiPath?: string;
  now?: () => number;
}

const UPLOAD_TTL_MS = 3600_000;
const DOWNLOAD_TTL_MS = 50 * 60_000;
const cache = new Map<string, { url: string; until: number }>();

export function forgetDownloadUrls(): void {
  cache.clear();
}

function apiBase(ports: ReferenceImagePorts): string {
  return apiBaseUrl(ports.serverUrl ?? settings.PUBLIC_SERVER_URL ?? "", ports.apiPath ?? settings.PUBLIC_SERVER_API_PATH ?? "/api");
}

export function referenceImageUploadUrl(ports: ReferenceImagePorts): string {
  return `${apiBase(ports)}/settings/ticket-print/reference-image`;
}

async function headersFor(url: string, ports: ReferenceImagePorts): Promise<Record<string, string>> {
  const base = apiBase(ports);
  const sameOrigin = (() => {
    try {
      return new URL(url, globalThis.location?.href).origin === new URL(base, globalThis.location?.href).origin;
    } catch {
      return false;
    }
  })();
  const token = sameOrigin ? await ports.getToken() : null;
  return { ...localeHeaders(currentLocale()), ...(token ? { Authorization: `Bearer ${token}` } : {}) };
}

export async function uploadReferenceImage(file: File, ports: ReferenceImagePorts): Promise<{ fileId: string; imageUrl: string }> {
  const body = new FormData();
  body.append("file", file);
  const url = referenceImageUploadUrl(ports);
  const answer = await (ports.fetch ?? fetch)(url, { method: "POST", body, headers: await headersFor(url, ports), credentials: "include" });
  const json = (await answer.json().catch(() => null)) as { error?: unknown; fileId?: unknown; imageUrl?: unknown } | null;
  if (!answer.ok) {
    throw new Error(typeof json?.error === "string" && json.error !== "" ? json.error : `Upload failed (${answer.status})`);
  }
  if (typeof json?.fileId !== "string" || json.fileId === "" || typeof json.imageUrl !== "string" || json.imageUrl === "") {
    throw new Error("Upload succeeded but no file reference returned");
  }
  cache.set(json.fileId, { url: json.imageUrl, until: (ports.now ?? Date.now)() + UPLOAD_TTL_MS });
  return { fileId: json.fileId, imageUrl: json.imageUrl };
}

export async function downloadUrl(fileId: string, ports: ReferenceImagePorts): Promise<string> {
  const now = (ports.now ?? Date.now)();
  const kept = cache.get(fileId);
  if (kept && kept.until > now) {
    return kept.url;
  }
  const { url } = await ports.getDownloadUrl(fileId);
  cache.set(fileId, { url, until: now + DOWNLOAD_TTL_MS });
  return url;
}

export async function loadReferenceImage(fileId: string, ports: ReferenceImagePorts): Promise<Blob> {
  const url = await downloadUrl(fileId, ports);
  const answer = await (ports.fetch ?? fetch)(url, { headers: await headersFor(url, ports) });
  if (!answer.ok) {
    throw new Error(`Failed to load image (${answer.status})`);
  }
  return answer.blob();
}

export async function deleteReferenceImage(fileId: string, ports: ReferenceImagePorts): Promise<void> {
  await ports.deleteFile(fileId);
  cache.delete(fileId);
}

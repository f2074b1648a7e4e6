// The logo's own requests, outside the contract: the multipart upload and the stored image, each with
// the bearer, the locale header and the browser's credentials. The token never goes into a URL.
import { apiBaseUrl } from "../../contract/client";
import { settings } from "../../core/settings";
import { currentLocale, localeHeaders } from "../../i18n/locale";

export interface LogoPorts {
  getToken: () => Promise<string | null> | string | null;
  fetch?: typeof fetch;
  serverUrl?: string;
  apiPath?: string;
}

async function headers(ports: LogoPorts): Promise<Record<string, string>> {
  const token = await ports.getToken();
  return { ...localeHeaders(currentLocale()), ...(token ? { Authorization: `Bearer ${token}` } : {}) };
}

export function logoUploadUrl(ports: LogoPorts): string {
  return `${apiBaseUrl(ports.serverUrl ?? settings.PUBLIC_SERVER_URL ?? "", ports.apiPath ?? settings.PUBLIC_SERVER_API_PATH ?? "/api")}/organizations/logo`;
}

export async function uploadLogo(file: File, ports: LogoPorts): Promise<string> {
  const body = new FormData();
  body.append("file", file);
  const answer = await (ports.fetch ?? fetch)(logoUploadUrl(ports), { method: "POST", body, headers: await headers(ports), credentials: "include" });
  const json = (await answer.json().catch(() => null)) as { error?: unknown; logoUrl?: unknown } | null;
  if (!answer.ok) {
    throw new Error(typeof json?.error === "string" && json.error !== "" ? json.error : `Upload failed (${answer.status})`);
  }
  if (typeof json?.logoUrl !== "string" || json.logoUrl === "") {
    throw new Error("Upload succeeded but no logo URL returned");
  }
  return json.logoUrl;
}

export async function loadLogo(url: string, ports: LogoPorts): Promise<Blob> {
  const answer = await (ports.fetch ?? fetch)(url, { headers: await headers(ports), credentials: "include" });
  if (!answer.ok) {
    throw new Error(`Failed to load image (${answer.status})`);
  }
  return answer.blob();
}

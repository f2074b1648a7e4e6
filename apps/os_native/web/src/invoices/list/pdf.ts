// A stored PDF's bytes: its signed address is fetched with the user's credentials only when it is on
// the API's own origin; a signed address elsewhere needs none and gets none.
export const PDF_KEEP_MS = 5 * 60_000;
export const SEF_PDF_UNAVAILABLE = "SEF_PDF_UNAVAILABLE";

export interface PdfFetchPorts {
  apiBase: string;
  getToken: () => Promise<string | null> | string | null;
  fetch?: typeof fetch;
}

export function onApiOrigin(url: string, apiBase: string): boolean {
  return new URL(url, apiBase).origin === new URL(apiBase).origin;
}

export async function fetchPdfBytes(url: string, ports: PdfFetchPorts): Promise<Uint8Array> {
  const absolute = new URL(url, ports.apiBase).href;
  let init: RequestInit = { credentials: "omit", cache: "no-store" };
  if (onApiOrigin(absolute, ports.apiBase)) {
    const token = await ports.getToken();
    init = { credentials: "include", cache: "no-store", ...(token ? { headers: { Authorization: `Bearer ${token}` } } : {}) };
  }
  const answer = await (ports.fetch ?? fetch)(absolute, init);
  if (!answer.ok) {
    throw new Error(`PDF download failed with status ${answer.status}`);
  }
  return new Uint8Array(await answer.arrayBuffer());
}

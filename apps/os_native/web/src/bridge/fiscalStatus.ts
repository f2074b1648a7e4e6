// readLocalFiscalStatus: the one direct read of this machine's fiscal processor (its POS API).
import { logger } from "./logger";

export const LOCAL_STATUS_URL = "http://127.0.0.1:8989/api/v3/status";

export interface LocalFiscalStatus {
  reachable: boolean;
  cardPresent: boolean;
  pinRequired: boolean;
}

const UNREACHABLE: LocalFiscalStatus = { reachable: false, cardPresent: false, pinRequired: false };

// Never fails: anything but a 2xx answer with JSON reads as unreachable.
export async function readLocalFiscalStatus(
  timeoutMs = 2500,
  fetchImpl: typeof fetch = fetch,
  url: string = LOCAL_STATUS_URL,
): Promise<LocalFiscalStatus> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetchImpl(url, { method: "GET", cache: "no-store", signal: abort.signal });
    if (response.status < 200 || response.status > 299) {
      return { ...UNREACHABLE };
    }
    const status = (await response.json()) as { cardConnected?: unknown; isPinRequired?: unknown };
    const result = {
      reachable: true,
      cardPresent: status.cardConnected === true,
      pinRequired: status.isPinRequired === true,
    };
    logger.info(
      "fiscal.device",
      `local LPFR status: card ${result.cardPresent ? "present" : "MISSING"}, PIN ${result.pinRequired ? "REQUIRED" : "verified"}`,
    );
    return result;
  } catch (error) {
    logger.warn("fiscal.device", "local LPFR status unreachable", error);
    return { ...UNREACHABLE };
  } finally {
    clearTimeout(timer);
  }
}

// ConnectivityMonitor: one flag per page, whether the back end is believed reachable. It decides whether
// the interface works online-first or local-first; it goes offline only when a probe can later bring it
// back, and it comes back only after two probe successes 3 s apart.
import { logger } from "../bridge/logger";
import { serverUrl } from "./buildSettings";
import { settings } from "./settings";

export type Probe = () => Promise<boolean>;
export type ConnectivityListener = (reachable: boolean) => void;

export const REPROBE_INTERVAL_MS = 15_000;
export const CONFIRM_DELAY_MS = 3_000;

const SCOPE = "connectivity";

// The window events the monitor listens to; absent outside a page.
interface OnlineEvents {
  addEventListener(type: "online", listener: () => void): void;
  removeEventListener(type: "online", listener: () => void): void;
}

function pageWindow(): OnlineEvents | undefined {
  return typeof window === "undefined" ? undefined : window;
}

export class ConnectivityMonitor {
  private reachable = true;
  private probe: Probe | undefined;
  private reprobeTimer: ReturnType<typeof setInterval> | undefined;
  private probing = false;
  private readonly listeners = new Set<ConnectivityListener>();
  private readonly onOnline = () => void this.confirm();

  constructor(private readonly events: OnlineEvents | undefined = pageWindow()) {}

  isOffline(): boolean {
    return !this.reachable;
  }

  subscribe(listener: ConnectivityListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // Without a probe nothing could ever bring the flag back, so it stays reachable.
  markUnreachable(): void {
    if (this.probe) {
      this.setReachable(false);
    }
  }

  markReachable(): void {
    this.setReachable(true);
  }

  registerProbe(probe: Probe): void {
    if (!this.probe) {
      this.events?.addEventListener("online", this.onOnline);
    }
    this.probe = probe;
    if (!this.reachable) {
      this.startReprobe();
    }
  }

  // The confirmation probe: on the timer, on "online", and whenever a caller asks. At most one runs.
  async confirm(): Promise<void> {
    const probe = this.probe;
    if (!probe || this.probing) {
      return;
    }
    this.probing = true;
    try {
      if (!(await probe())) {
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, CONFIRM_DELAY_MS));
      if (await probe()) {
        this.markReachable();
      } else {
        logger.info(SCOPE, "server answered once but not on the confirming probe — staying offline");
      }
    } catch {
      // A failing probe ends this attempt; the timer tries again.
    } finally {
      this.probing = false;
    }
  }

  // Ends the timer and the "online" listener (tests, and a page that is going away).
  dispose(): void {
    this.stopReprobe();
    this.events?.removeEventListener("online", this.onOnline);
    this.probe = undefined;
    this.listeners.clear();
  }

  private setReachable(value: boolean): void {
    if (value === this.reachable) {
      return;
    }
    this.reachable = value;
    logger.info(
      SCOPE,
      value
        ? "server REACHABLE again — resuming online-first behavior"
        : "server UNREACHABLE — local-first consumers skip network attempts",
    );
    for (const listener of [...this.listeners]) {
      try {
        listener(value);
      } catch {
        // One listener's failure does not stop the others.
      }
    }
    if (value) {
      this.stopReprobe();
    } else {
      this.startReprobe();
    }
  }

  private startReprobe(): void {
    if (this.reprobeTimer !== undefined || !this.probe) {
      return;
    }
    this.reprobeTimer = setInterval(() => void this.confirm(), REPROBE_INTERVAL_MS);
  }

  private stopReprobe(): void {
    if (this.reprobeTimer !== undefined) {
      clearInterval(this.reprobeTimer);
      this.reprobeTimer = undefined;
    }
  }
}

export const connectivity = new ConnectivityMonitor();

export const HEALTHCHECK_PATH = "/healthcheck";

// GET server URL + "/healthcheck", opaque and uncached: any answer at all, a 500 included, means the
// server is there. With report on the result moves the flag.
export async function healthCheck(
  timeoutMs = 3_000,
  report = true,
  monitor: ConnectivityMonitor = connectivity,
): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  let ok: boolean;
  try {
    await fetch(serverUrl(settings.PUBLIC_SERVER_URL, HEALTHCHECK_PATH), {
      method: "GET",
      mode: "no-cors",
      cache: "no-store",
      signal: abort.signal,
    });
    ok = true;
  } catch {
    ok = false;
  } finally {
    clearTimeout(timer);
  }
  if (report) {
    if (ok) {
      monitor.markReachable();
    } else {
      monitor.markUnreachable();
    }
  }
  return ok;
}

const NETWORK_CODES = new Set([
  "ECONNREFUSED",
  "ECONNRESET",
  "ENOTFOUND",
  "EHOSTUNREACH",
  "ENETUNREACH",
  "ETIMEDOUT",
  "EAI_AGAIN",
  "UND_ERR_CONNECT_TIMEOUT",
  "UND_ERR_SOCKET",
]);

const NETWORK_MESSAGES = [
  "failed to fetch",
  "load failed",
  "fetch failed",
  "network request failed",
  "networkerror when attempting to fetch resource",
];

// Whether an error means the server could not be reached (as opposed to a fault in the answer or in
// the interface). Follows the cause chain; a cycle ends the walk.
export function isNetworkFailure(error: unknown, seen: Set<unknown> = new Set()): boolean {
  if (!(error instanceof Error) || seen.has(error)) {
    return false;
  }
  seen.add(error);
  const code = (error as { code?: unknown }).code;
  if (typeof code === "string" && NETWORK_CODES.has(code)) {
    return true;
  }
  const message = typeof error.message === "string" ? error.message.trim().toLowerCase() : "";
  if (NETWORK_MESSAGES.some((prefix) => message.startsWith(prefix))) {
    return true;
  }
  return isNetworkFailure((error as { cause?: unknown }).cause, seen);
}

// Online first: with a fallback and the server known unreachable, only the fallback runs. Otherwise a
// network failure of the online path marks the server unreachable and falls back when it can.
export async function onlineFirst<T>(
  online: () => Promise<T>,
  fallback?: () => T | Promise<T>,
  monitor: ConnectivityMonitor = connectivity,
): Promise<T> {
  if (fallback && monitor.isOffline()) {
    return fallback();
  }
  try {
    return await online();
  } catch (error) {
    if (!isNetworkFailure(error)) {
      throw error;
    }
    monitor.markUnreachable();
    if (fallback) {
      return fallback();
    }
    throw error;
  }
}

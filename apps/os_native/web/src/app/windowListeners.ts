// The window's uncaught errors and rejections: counted for the till health report and logged.
import { logger, withoutSecrets } from "../bridge/logger";
import { isNetworkFailure } from "../core/connectivity";
import { countClientError } from "./clientErrors";

export function reasonText(reason: unknown): string {
  if (typeof reason === "string") {
    return reason;
  }
  if (reason instanceof Error) {
    return reason.message;
  }
  try {
    return JSON.stringify(reason, null, 2) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function installWindowListeners(target: Window = window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    const text = `window.error: ${event.message} at ${event.filename}:${event.lineno}:${event.colno}`;
    countClientError(text);
    logger.error("window", text);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    // Counted for the health report, so written without secret fields as the logger writes them.
    const text = reasonText(withoutSecrets(event.reason));
    if (!isNetworkFailure(event.reason)) {
      countClientError(`unhandledrejection: ${text}`);
    }
    logger.error("window", `window.unhandledrejection: ${text}`);
  });
}

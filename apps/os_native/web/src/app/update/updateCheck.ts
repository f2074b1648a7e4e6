// The desktop update check: once per start, inside the desktop program, when the build switches it
// on. An update server that cannot be reached shows nothing; other failures are shown once.
import { invoke } from "../../bridge/ipc";
import { logger } from "../../bridge/logger";
import type { ConnectivityMonitor } from "../../core/connectivity";

const SCOPE = "desktop-updater";

export interface UpdateInfo {
  rid: number;
  currentVersion?: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export interface Updater {
  version(): Promise<string>;
  check(): Promise<UpdateInfo | null>;
  install(rid: number): Promise<unknown>;
}

export const nativeUpdater: Updater = {
  version: () => invoke<string>("plugin:app|version"),
  check: () => invoke<UpdateInfo | null>("plugin:updater|check", {}),
  // No handler is attached to the progress channel: progress is not shown.
  install: (rid) => invoke("plugin:updater|download_and_install", { rid, onEvent: { __channel: "ignored" } }),
};

const UNREACHABLE = [
  "error sending request",
  "error trying to connect",
  "dns error",
  "connection refused",
  "connection reset",
  "timed out",
  "network is unreachable",
  "no route to host",
];

export function failureText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  if (typeof error === "string") {
    return error;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function isUnreachableFailure(text: string, serverUnreachable: boolean): boolean {
  const lower = text.toLowerCase();
  return serverUnreachable || UNREACHABLE.some((t) => lower.includes(t));
}

export type CheckOutcome =
  | { kind: "skipped" }
  | { kind: "none" }
  | { kind: "update"; update: UpdateInfo }
  | { kind: "unreachable" }
  | { kind: "failed"; text: string };

export interface CheckDeps {
  desktop: boolean;
  enabled: boolean;
  updater: Updater;
  monitor: Pick<ConnectivityMonitor, "isOffline">;
}

export async function checkForUpdate(deps: CheckDeps): Promise<CheckOutcome> {
  if (!deps.desktop) {
    return { kind: "skipped" };
  }
  if (!deps.enabled) {
    logger.info(SCOPE, "skipped: PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED is not true");
    return { kind: "skipped" };
  }
  let version = "unknown";
  try {
    version = await deps.updater.version();
  } catch {
    // The check still runs; the log line names the version as unknown.
  }
  logger.info(SCOPE, `check starting (app version: ${version})`);
  try {
    const update = await deps.updater.check();
    if (!update) {
      logger.info(SCOPE, `no update (remote is not newer than ${version}, or same channel)`);
      return { kind: "none" };
    }
    logger.info(SCOPE, `update available: ${update.version} (current: ${version})`);
    return { kind: "update", update };
  } catch (error) {
    const text = failureText(error);
    if (isUnreachableFailure(text, deps.monitor.isOffline())) {
      logger.info(SCOPE, `check skipped — update server unreachable: ${text}`);
      return { kind: "unreachable" };
    }
    logger.error(SCOPE, `check failed: ${text}`);
    console.error(error);
    return { kind: "failed", text };
  }
}

export function installLog(phase: "start" | "done" | "failed", version: string, text = ""): void {
  if (phase === "start") {
    logger.info(SCOPE, `download+install starting (target: ${version})`);
  } else if (phase === "done") {
    logger.info(SCOPE, `download+install finished; restart to run ${version}`);
  } else {
    logger.error(SCOPE, `download+install failed: ${text}`);
  }
}

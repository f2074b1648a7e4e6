// The till's health report to the back end: versions, platform, the sync scheduler's state, the
// outbox's figures, this machine's fiscal processor readiness and the client errors since load. It
// carries no receipt, customer or secret data.
import type { DiagnosticsSnapshot } from "../bridge/commands";
import type { LocalFiscalStatus } from "../bridge/fiscalStatus";
import { logger } from "../bridge/logger";
import { localKeys } from "../core/storageKeys";
import type { OutboxEntry } from "../offline/outbox";
import type { SchedulerState } from "../offline/scheduler";
import { OFFLINE_SALE_KIND } from "./offlineContext";

export interface Heartbeat {
  installId: string;
  appVersion: string;
  platform: string;
  arch: string;
  clientTime: string;
  startedAt: string;
  sync: { lastSuccessAt: string | null; failingTasks: string[] };
  outbox: {
    pending: number;
    pendingSales: number;
    oldestPendingSaleAt: string | null;
    maxSaleAttempts: number;
    lastSaleError: string | null;
  };
  fiscalDevice: LocalFiscalStatus | null;
  errors: { sinceStart: number; lastMessage: string | null };
  lastCrash: { at: string; message: string } | null;
}

export interface HeartbeatSources {
  diagnostics: () => Promise<DiagnosticsSnapshot>;
  appVersion: () => Promise<string>;
  // Every entry of every organisation.
  outboxEntries: () => Promise<OutboxEntry[]>;
  schedulerState: () => SchedulerState;
  offlineCapable: () => boolean;
  localReadiness: () => Promise<LocalFiscalStatus>;
  clientErrors: () => { sinceStart: number; lastMessage: string | null };
  storage: () => Pick<Storage, "getItem" | "setItem"> | undefined;
  userAgent: () => string;
  now: () => Date;
  startedAt: Date;
  randomUuid?: () => string;
}

export const LAST_MESSAGE_MAX = 500;

// The till's id, made once; a storage that fails gives a fresh unstored id each time.
export function installId(storage: Pick<Storage, "getItem" | "setItem"> | undefined, randomUuid: () => string = () => crypto.randomUUID()): string {
  try {
    if (!storage) {
      throw new Error("no local storage");
    }
    const stored = storage.getItem(localKeys.installId);
    if (stored) {
      return stored;
    }
    const id = randomUuid();
    storage.setItem(localKeys.installId, id);
    return id;
  } catch {
    return `ephemeral-${randomUuid()}`;
  }
}

export function platformFromUserAgent(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("android")) {
    return "android";
  }
  if (ua.includes("iphone") || ua.includes("ipad")) {
    return "ios";
  }
  if (ua.includes("windows")) {
    return "windows";
  }
  return ua.includes("mac") ? "macos" : "linux";
}

export function outboxFigures(entries: OutboxEntry[]): Heartbeat["outbox"] {
  const sales = entries.filter((e) => e.kind === OFFLINE_SALE_KIND).sort((a, b) => a.id - b.id);
  const oldest = sales.reduce<string | null>((min, e) => (min === null || e.createdAt < min ? e.createdAt : min), null);
  const withError = sales.filter((e) => e.lastError);
  return {
    pending: entries.length,
    pendingSales: sales.length,
    oldestPendingSaleAt: oldest,
    maxSaleAttempts: sales.reduce((max, e) => Math.max(max, e.attempts), 0),
    lastSaleError: withError.length > 0 ? withError[withError.length - 1]!.lastError : null,
  };
}

export async function buildHeartbeat(sources: HeartbeatSources): Promise<Heartbeat> {
  const capable = sources.offlineCapable();
  const [diagnostics, appVersion, entries, fiscalDevice] = await Promise.all([
    sources.diagnostics().catch(() => null),
    sources.appVersion().catch(() => "unknown"),
    sources.outboxEntries().catch(() => [] as OutboxEntry[]),
    capable ? sources.localReadiness() : Promise.resolve(null),
  ]);
  const scheduler = sources.schedulerState();
  const errors = sources.clientErrors();
  return {
    installId: installId(sources.storage(), sources.randomUuid),
    appVersion,
    platform: diagnostics?.os || platformFromUserAgent(sources.userAgent()),
    arch: diagnostics ? diagnostics.arch || "unknown" : "unknown",
    clientTime: sources.now().toISOString(),
    startedAt: sources.startedAt.toISOString(),
    sync: { lastSuccessAt: scheduler.lastSuccessAt, failingTasks: Object.keys(scheduler.taskErrors) },
    outbox: outboxFigures(entries),
    fiscalDevice,
    errors: { sinceStart: errors.sinceStart, lastMessage: errors.lastMessage === null ? null : errors.lastMessage.slice(0, LAST_MESSAGE_MAX) },
    lastCrash: diagnostics?.lastCrash ? { at: new Date(diagnostics.lastCrash.atMs).toISOString(), message: diagnostics.lastCrash.message } : null,
  };
}

export interface HeartbeatDeps extends HeartbeatSources {
  getToken: () => Promise<string | null>;
  health: () => Promise<boolean>;
  record: (heartbeat: Heartbeat) => Promise<{ clockSkewMs: number }>;
}

const SCOPE = "telemetry.heartbeat";

export class HeartbeatSender {
  private running = false;
  private lastSentAt: number | null = null;

  constructor(private readonly deps: HeartbeatDeps) {}

  // Milliseconds of the page clock when the last heartbeat was taken, or null.
  lastSent(): number | null {
    return this.lastSentAt;
  }

  // Single-flight: a call while one runs answers false at once.
  async send(): Promise<boolean> {
    if (this.running) {
      return false;
    }
    this.running = true;
    try {
      if (!(await this.deps.getToken()) || !(await this.deps.health())) {
        return false;
      }
      const heartbeat = await buildHeartbeat(this.deps);
      const answer = await this.deps.record(heartbeat);
      this.lastSentAt = this.deps.now().getTime();
      logger.info(
        SCOPE,
        `sent (${heartbeat.outbox.pendingSales} pending sale(s), ${heartbeat.errors.sinceStart} error(s), clock skew ${Math.round((answer.clockSkewMs ?? 0) / 1000)}s)`,
      );
      return true;
    } catch (error) {
      logger.warn(SCOPE, "not sent", error);
      return false;
    } finally {
      this.running = false;
    }
  }
}

export const HEARTBEAT_FIRST_DELAY_MS = 20_000;
export const HEARTBEAT_INTERVAL_MS = 300_000;
export const HEARTBEAT_AFTER_PASS_MS = 60_000;

export interface HeartbeatTimers {
  setTimeout: (run: () => void, ms: number) => unknown;
  setInterval: (run: () => void, ms: number) => unknown;
  // Told of every scheduler state change.
  onSchedulerState: (listener: (state: SchedulerState) => void) => void;
}

// First 20 s after start, then every 5 minutes, and after a finished sync pass when at least 60 s
// have passed since the last heartbeat. The timers run for the life of the page.
export function startHeartbeat(heartbeat: HeartbeatSender, now: () => Date, timers: HeartbeatTimers): void {
  const run = () => void heartbeat.send();
  timers.setTimeout(() => {
    run();
    timers.setInterval(run, HEARTBEAT_INTERVAL_MS);
  }, HEARTBEAT_FIRST_DELAY_MS);
  let wasRunning = false;
  timers.onSchedulerState((state) => {
    const finished = wasRunning && !state.running;
    wasRunning = state.running;
    const last = heartbeat.lastSent();
    if (finished && last !== null && now().getTime() - last >= HEARTBEAT_AFTER_PASS_MS) {
      run();
    }
  });
}

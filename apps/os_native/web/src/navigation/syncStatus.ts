// What the synchronisation indicator shows: the scheduler's state and the active organisation's
// outbox counts, read through a port that the offline store binds. Until it does, the port counts
// the outbox through the session's outbox port and knows of no pass.
import type { Text } from "./navigation";
import { sessionPorts } from "../session/ports";

export interface SyncSchedulerState {
  running: boolean;
  lastSuccessAt: Date | null;
  // Tasks whose last pass failed.
  taskErrors: number;
}

export interface OutboxCounts {
  pending: number;
  // Entries with at least one failed attempt.
  failed: number;
  // Entries of kind "pos.offlineSale".
  fiscal: number;
}

export interface SyncStatusPort {
  scheduler(): SyncSchedulerState;
  counts(organizationId: string): Promise<OutboxCounts>;
  // Called after every pass and whenever the scheduler's state changes; returns the unsubscribe.
  subscribe(listener: () => void): () => void;
  syncNow(): Promise<void>;
}

export const syncStatusPort: SyncStatusPort = {
  scheduler: () => ({ running: false, lastSuccessAt: null, taskErrors: 0 }),
  counts: async (organizationId) => ({ pending: await sessionPorts.outbox.count(organizationId), failed: 0, fiscal: 0 }),
  subscribe: () => () => {},
  syncNow: () => sessionPorts.outbox.syncPass(),
};

export function setSyncStatusPort(port: Partial<SyncStatusPort>): void {
  Object.assign(syncStatusPort, port);
}

export const SYNC_COUNT_INTERVAL_MS = 30_000;

export type SyncLook = "running" | "error" | "pending" | "synced";

export function syncLook(state: SyncSchedulerState, counts: OutboxCounts): SyncLook {
  if (state.running) {
    return "running";
  }
  if (counts.failed > 0 || state.taskErrors > 0) {
    return "error";
  }
  return counts.pending > 0 ? "pending" : "synced";
}

// The tooltip's parts joined by " · " ("common" messages).
export function syncTooltip(state: SyncSchedulerState, counts: OutboxCounts, t: Text, formatTime: (at: Date) => string): string {
  const parts: string[] = [];
  if (counts.pending > 0) {
    const fiscal = counts.fiscal > 0 ? ` ${t("shell.fiscalPending", { count: counts.fiscal })}` : "";
    parts.push(t("shell.pendingUploads", { count: counts.pending }) + fiscal);
  } else {
    parts.push(t("shell.allSynced"));
  }
  if (counts.failed > 0) {
    parts.push(t("shell.retrying", { count: counts.failed }));
  }
  if (state.taskErrors > 0) {
    parts.push(t("shell.lastPassErrors", { count: state.taskErrors }));
  }
  parts.push(state.lastSuccessAt ? t("shell.lastSynced", { time: formatTime(state.lastSuccessAt) }) : t("shell.neverSynced"));
  parts.push(t("shell.clickToSync"));
  return parts.join(" · ");
}

// The notification centre's state: notifications by id with their unread marks, changed only through
// the reducer so that every publisher and the bell see one list.
export type Severity = "error" | "warning" | "success" | "info";
export type Priority = "critical" | "high" | "normal" | "low";

export interface NotificationAction {
  label: string;
  href: string;
}

export interface AppNotification {
  id: string;
  title: string;
  message?: string | undefined;
  severity: Severity;
  kind: string;
  source: string;
  priority?: Priority | undefined;
  persistence: string;
  dismissible: boolean;
  action?: NotificationAction | undefined;
  createdAt: number;
  updatedAt: number;
  expiresAt?: number | undefined;
}

// What a publisher hands over; the times are the centre's.
export type NotificationInput = Omit<AppNotification, "createdAt" | "updatedAt"> & { createdAt?: number };

export interface CenterState {
  byId: ReadonlyMap<string, AppNotification>;
  unread: ReadonlySet<string>;
}

export type CenterAction =
  | { type: "publish"; notification: NotificationInput; now: number }
  | { type: "remove"; id: string }
  | { type: "dismiss"; id: string }
  | { type: "markRead"; id: string }
  | { type: "markAllRead" }
  | { type: "clearSource"; source: string }
  | { type: "purgeExpired"; now: number };

export const PURGE_INTERVAL_MS = 30_000;

export const emptyCenter: CenterState = { byId: new Map(), unread: new Set() };

// The parts whose change makes a notification news again.
export function contentChanged(a: Pick<AppNotification, "title" | "message" | "severity" | "action">, b: Pick<AppNotification, "title" | "message" | "severity" | "action">): boolean {
  return (
    a.title !== b.title ||
    (a.message ?? null) !== (b.message ?? null) ||
    a.severity !== b.severity ||
    (a.action?.label ?? null) !== (b.action?.label ?? null) ||
    (a.action?.href ?? null) !== (b.action?.href ?? null)
  );
}

function without(state: CenterState, drop: (n: AppNotification) => boolean): CenterState {
  let changed = false;
  const byId = new Map(state.byId);
  const unread = new Set(state.unread);
  for (const [id, n] of state.byId) {
    if (drop(n)) {
      byId.delete(id);
      unread.delete(id);
      changed = true;
    }
  }
  return changed ? { byId, unread } : state;
}

export function centerReducer(state: CenterState, action: CenterAction): CenterState {
  switch (action.type) {
    case "publish": {
      const input = action.notification;
      const old = state.byId.get(input.id);
      const byId = new Map(state.byId);
      const unread = new Set(state.unread);
      if (!old) {
        const createdAt = input.createdAt ?? action.now;
        byId.set(input.id, { ...input, createdAt, updatedAt: createdAt });
        unread.add(input.id);
        return { byId, unread };
      }
      const changed = contentChanged(old, input);
      const merged: AppNotification = { ...old, ...input, createdAt: old.createdAt, updatedAt: changed ? action.now : old.updatedAt };
      byId.set(input.id, merged);
      if (changed) {
        unread.add(input.id);
      }
      return { byId, unread };
    }
    case "remove":
      return state.byId.has(action.id) ? without(state, (n) => n.id === action.id) : state;
    case "dismiss": {
      const n = state.byId.get(action.id);
      return n && n.dismissible ? without(state, (x) => x.id === action.id) : state;
    }
    case "markRead": {
      if (!state.unread.has(action.id)) {
        return state;
      }
      const unread = new Set(state.unread);
      unread.delete(action.id);
      return { byId: state.byId, unread };
    }
    case "markAllRead":
      return state.unread.size === 0 ? state : { byId: state.byId, unread: new Set() };
    case "clearSource":
      return without(state, (n) => n.source === action.source);
    case "purgeExpired":
      return without(state, (n) => n.expiresAt !== undefined && n.expiresAt <= action.now);
  }
}

const RANK: Readonly<Record<Priority, number>> = { critical: 0, high: 1, normal: 2, low: 3 };

// By priority, then the newest change first.
export function orderedNotifications(state: CenterState): AppNotification[] {
  return [...state.byId.values()].sort(
    (a, b) => RANK[a.priority ?? "normal"] - RANK[b.priority ?? "normal"] || (b.updatedAt || b.createdAt) - (a.updatedAt || a.createdAt),
  );
}

export function unreadCount(state: CenterState): number {
  return state.unread.size;
}

export function hasCritical(state: CenterState): boolean {
  return [...state.byId.values()].some((n) => (n.priority ?? "normal") === "critical");
}

export function bellBadge(count: number): string | null {
  return count <= 0 ? null : count > 9 ? "9+" : String(count);
}

export const recentlyUpdated = (n: AppNotification): boolean => n.updatedAt !== n.createdAt;

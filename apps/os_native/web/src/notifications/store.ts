// The one notification centre of the page, with a hook the bell renders from and a publisher hook
// that keeps one notification in step with a condition.
import { useEffect, useRef, useSyncExternalStore } from "react";

import { centerReducer, contentChanged, emptyCenter, PURGE_INTERVAL_MS, type CenterAction, type CenterState, type NotificationInput } from "./center";

export class NotificationCenter {
  private state: CenterState = emptyCenter;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  getState = (): CenterState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispatch(action: CenterAction): void {
    const next = centerReducer(this.state, action);
    if (next !== this.state) {
      this.state = next;
      for (const l of [...this.listeners]) l();
    }
  }

  publish(notification: NotificationInput): void {
    this.dispatch({ type: "publish", notification, now: this.now() });
  }
  remove(id: string): void {
    this.dispatch({ type: "remove", id });
  }
  dismiss(id: string): void {
    this.dispatch({ type: "dismiss", id });
  }
  markRead(id: string): void {
    this.dispatch({ type: "markRead", id });
  }
  markAllRead(): void {
    this.dispatch({ type: "markAllRead" });
  }
  clearSource(source: string): void {
    this.dispatch({ type: "clearSource", source });
  }
  purgeExpired(): void {
    this.dispatch({ type: "purgeExpired", now: this.now() });
  }
}

export const notificationCenter = new NotificationCenter();

export function useNotificationState(center: NotificationCenter = notificationCenter): CenterState {
  return useSyncExternalStore(center.subscribe, center.getState, center.getState);
}

// Expired notifications go away on a 30 s beat while the shell is mounted.
export function usePurgeExpired(center: NotificationCenter = notificationCenter): void {
  useEffect(() => {
    const timer = setInterval(() => center.purgeExpired(), PURGE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [center]);
}

// While active, publishes the built notification whenever its content changes; otherwise removes it.
export function useNotificationPublisher(id: string, active: boolean, build: () => Omit<NotificationInput, "id">, center: NotificationCenter = notificationCenter): void {
  const built = active ? { ...build(), id } : null;
  const last = useRef<NotificationInput | null>(null);
  const key = built ? JSON.stringify([built.title, built.message ?? null, built.severity, built.action?.href ?? null, built.action?.label ?? null]) : null;
  useEffect(() => {
    if (!built) {
      last.current = null;
      center.remove(id);
      return;
    }
    if (!last.current || contentChanged(last.current, built) || !center.getState().byId.has(id)) {
      last.current = built;
      center.publish({ ...built, createdAt: Date.now() });
    }
    // The content key stands for the built notification.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, key, center]);
  useEffect(() => () => center.remove(id), [id, center]);
}

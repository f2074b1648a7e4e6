// The header's device state, process-wide: "hidden" until the device alerts set it.
import { useSyncExternalStore } from "react";

import type { DeviceBadge } from "./deviceAlerts";

let badge: DeviceBadge = "hidden";
const listeners = new Set<() => void>();

export function setDeviceBadge(next: DeviceBadge): void {
  if (next !== badge) {
    badge = next;
    for (const l of [...listeners]) l();
  }
}

export function useDeviceBadge(): DeviceBadge {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => badge,
    () => "hidden",
  );
}

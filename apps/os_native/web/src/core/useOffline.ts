// The connectivity flag as a value screens re-render on.
import { useSyncExternalStore } from "react";

import { connectivity, type ConnectivityMonitor } from "./connectivity";

export function useOffline(monitor: ConnectivityMonitor = connectivity): boolean {
  return useSyncExternalStore(
    (changed) => monitor.subscribe(() => changed()),
    () => monitor.isOffline(),
    () => false,
  );
}

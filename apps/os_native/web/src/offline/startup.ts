// The offline store's place in the page: the session's ports (the outbox count and "sync now" for the
// switch, the sign-out and the sync indicator; the scope and forgetting an organisation's copies), and
// the synchronisation wiring as the desktop program's start-up step.
import { registerDesktopHook } from "../app/desktopHooks";
import { api } from "../app/services";
import { setSyncStatusPort } from "../navigation/syncStatus";
import { setSessionPorts } from "../session/ports";
import { hasLocalDatabase } from "./database";
import { setLocalSessionScope } from "./scope";
import { localSync, offlineOutbox, syncScheduler } from "./services";
import { wireOfflineSync } from "./tasks";

// The kind of an offline fiscal sale's entry, counted apart by the sync indicator.
export { OFFLINE_SALE_KIND } from "../fiscal/offlineContext";
import { OFFLINE_SALE_KIND } from "../fiscal/offlineContext";

function subscribeToChanges(listener: () => void): () => void {
  const stopOutbox = offlineOutbox.subscribe(listener);
  const stopScheduler = syncScheduler.subscribe(listener);
  return () => {
    stopOutbox();
    stopScheduler();
  };
}

export function bindOfflinePorts(): void {
  setSyncStatusPort({
    scheduler: () => {
      const state = syncScheduler.state();
      return {
        running: state.running,
        lastSuccessAt: state.lastSuccessAt === null ? null : new Date(state.lastSuccessAt),
        taskErrors: Object.keys(state.taskErrors).length,
      };
    },
    counts: async (organizationId) => {
      const entries = hasLocalDatabase() ? await offlineOutbox.listForOrg(organizationId) : [];
      return {
        pending: entries.length,
        failed: entries.filter((e) => e.attempts > 0).length,
        fiscal: entries.filter((e) => e.kind === OFFLINE_SALE_KIND).length,
      };
    },
    subscribe: subscribeToChanges,
    syncNow: () => syncScheduler.runPass(),
  });
  setSessionPorts({
    outbox: {
      count: async (organizationId) => (hasLocalDatabase() ? offlineOutbox.countForOrg(organizationId) : 0),
      syncPass: () => syncScheduler.runPass(),
      status: async () => {
        const entries = hasLocalDatabase() ? await offlineOutbox.list() : [];
        return {
          ...syncScheduler.state(),
          failing: entries.filter((e) => e.attempts > 0).map((e) => ({ id: e.id, kind: e.kind, attempts: e.attempts, lastError: e.lastError })),
        };
      },
      subscribe: subscribeToChanges,
    },
    localStore: {
      setScope: ({ organizationId, userId }) => setLocalSessionScope(organizationId, userId),
      forgetOrganization: async (organizationId) => {
        localSync.dropOrganization(organizationId);
        await localSync.clearSnapshots(organizationId);
      },
      forgetAll: async () => {
        localSync.dropAll();
        await localSync.clearSnapshots();
      },
    },
  });
}

export function startOfflineSync(options: { start?: boolean } = {}): void {
  wireOfflineSync({
    scheduler: syncScheduler,
    localSync,
    getOfflineAccessManifest: (input) => api.features.getOfflineAccessManifest(input),
    getOfflineFiscalContext: (input) => api.pos.getOfflineFiscalContext(input),
    ...options,
  });
}

export function installOfflineStore(): void {
  bindOfflinePorts();
  registerDesktopHook("connectivitySync", () => startOfflineSync());
}

// The offline store's place in the page: the session's ports (the outbox count and "sync now" for the
// switch, the sign-out and the sync indicator; the scope and forgetting an organisation's copies), and
// the synchronisation wiring as the desktop program's start-up step.
import { registerDesktopHook } from "../app/desktopHooks";
import { api } from "../app/services";
import { setSessionPorts } from "../session/ports";
import { hasLocalDatabase } from "./database";
import { setLocalSessionScope } from "./scope";
import { localSync, offlineOutbox, syncScheduler } from "./services";
import { wireOfflineSync } from "./tasks";

export function bindOfflinePorts(): void {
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
      subscribe: (listener) => {
        const stopOutbox = offlineOutbox.subscribe(listener);
        const stopScheduler = syncScheduler.subscribe(listener);
        return () => {
          stopOutbox();
          stopScheduler();
        };
      },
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
    ...options,
  });
}

export function installOfflineStore(): void {
  bindOfflinePorts();
  registerDesktopHook("connectivitySync", () => startOfflineSync());
}

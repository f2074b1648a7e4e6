// The page's one outbox, scheduler and set of local collections.
import { connectivity } from "../core/connectivity";
import { LocalSync, type LocalSyncConfig } from "./collections";
import { OfflineOutbox } from "./outbox";
import { SyncScheduler } from "./scheduler";

export const offlineOutbox = new OfflineOutbox();
export const syncScheduler = new SyncScheduler({ drain: () => offlineOutbox.drain() });
export const localSync = new LocalSync({ monitor: connectivity, registerTask: (name, run) => syncScheduler.registerTask(name, run) });

export function configureLocalSync(config: LocalSyncConfig): Promise<void> {
  return localSync.configure(config);
}

// After the service has deleted the account: nothing of it stays on the device. The session token,
// the app lock, the offline session record and the offline copies go; then the sign-in page.
import { logger } from "../../bridge/logger";
import { localDatabase } from "../../core/storageKeys";
import { hasLocalDatabase, inStore } from "../../offline/database";

export interface CleanUpDeps {
  clearToken: () => Promise<void>;
  forgetAppLock: () => Promise<void>;
  clearOfflineSession: () => void;
  replaceLocation: (to: string) => void;
}

export async function cleanUpAfterDeletion(deps: CleanUpDeps): Promise<void> {
  await deps.clearToken();
  await deps.forgetAppLock();
  deps.clearOfflineSession();
  if (hasLocalDatabase()) {
    try {
      await inStore(localDatabase.stores.shapeCache, "readwrite", (store) => store.clear());
    } catch (error) {
      logger.warn("account", "could not empty the offline copies after deleting the account", error);
    }
  }
  deps.replaceLocation("/login");
}

// Forgetting an organisation's local data when it is left, or every organisation's on sign-out.
import { logger } from "../bridge/logger";
import { localKeys } from "../core/storageKeys";
import type { KeyValue } from "./offlineSession";
import { sessionPorts, type LocalStorePort } from "./ports";

interface KeyedStorage extends KeyValue {
  readonly length: number;
  key(index: number): string | null;
}

function pageStorage(): KeyedStorage | undefined {
  return (globalThis as { localStorage?: KeyedStorage }).localStorage;
}

function keysOf(storage: KeyedStorage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null) {
      keys.push(key);
    }
  }
  return keys;
}

const ROUTE_ACCESS_PREFIX = "torvik.route-access.";

function removeOrganizationKeys(storage: KeyedStorage, organizationId: string): void {
  const exact = [
    localKeys.menu(organizationId),
    localKeys.accessManifest(organizationId),
    localKeys.posContext(organizationId),
    localKeys.offlineFiscal(organizationId),
    localKeys.posContextLegacy,
  ];
  const verdicts = keysOf(storage).filter((k) => k.startsWith(ROUTE_ACCESS_PREFIX) && k.endsWith(`.${organizationId}`));
  for (const key of [...exact, ...verdicts]) {
    storage.removeItem(key);
  }
}

const ORG_PREFIXES = ["torvik.menu.", "torvik.access-manifest.", ROUTE_ACCESS_PREFIX, "torvik.pos-context.", "torvik.offline-fiscal."];

export async function forgetOrganization(
  organizationId: string,
  store: LocalStorePort = sessionPorts.localStore,
  storage: KeyedStorage | undefined = pageStorage(),
): Promise<void> {
  try {
    await store.forgetOrganization(organizationId);
  } catch (error) {
    logger.warn("cleanup", `could not forget the local collections of org ${organizationId}`, error);
  }
  try {
    if (storage) {
      removeOrganizationKeys(storage, organizationId);
    }
  } catch {
    // A store that cannot be written keeps its keys; they are scoped to the organisation.
  }
  logger.info("cleanup", `forgot local data of org ${organizationId}`);
}

export async function forgetAllOrganizations(
  store: LocalStorePort = sessionPorts.localStore,
  storage: KeyedStorage | undefined = pageStorage(),
): Promise<void> {
  try {
    await store.forgetAll();
  } catch (error) {
    logger.warn("cleanup", "could not forget the local collections", error);
  }
  try {
    if (storage) {
      for (const key of keysOf(storage)) {
        if (ORG_PREFIXES.some((p) => key.startsWith(p)) || key === localKeys.posContextLegacy) {
          storage.removeItem(key);
        }
      }
    }
  } catch {
    // As above.
  }
  logger.info("cleanup", "forgot local data of all organizations");
}

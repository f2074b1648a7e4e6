// The synchronisation tasks every pass runs, in this order, and the start-up wiring inside the
// desktop program: the connectivity probe, a pass when the server is back, the gate, the local
// collections' configuration, the tasks and the scheduler's start.
import { logger } from "../bridge/logger";
import { connectivity, healthCheck, type ConnectivityMonitor } from "../core/connectivity";
import { serverUrl } from "../core/buildSettings";
import { settings } from "../core/settings";
import { localKeys } from "../core/storageKeys";
import { decideOffline, type AccessManifest } from "../access/routeAccess";
import type { OfflineSessionRecord } from "../session/offlineSession";
import { sessionToken, type SessionToken } from "../session/token";
import type { LocalSync } from "./collections";
import { getActiveOrganizationId, getLocalSessionScope } from "./scope";
import type { SyncScheduler } from "./scheduler";
import { withTimeLimit } from "./timeLimit";
import { syncFiscalContext, type ContextTaskDeps } from "../fiscal/offlineContext";
import { preloadInvoiceHistory, preloadPartners, preloadProducts } from "./readModels/preloads";

export const EVENT_SHAPES = ["events", "event-locations", "event-sections", "event-seats", "event-displays"] as const;

export const TASK_ORDER = [
  "local.shape-snapshots",
  "fiscal.catalog",
  "fiscal.context",
  "invoices.history",
  "partners.catalog",
  "access.manifest",
  "events.catalog",
] as const;

export interface TaskDeps {
  scheduler: SyncScheduler;
  localSync: LocalSync;
  getOfflineAccessManifest: (input: Record<string, never>) => Promise<Omit<AccessManifest, "savedAt">>;
  getOfflineFiscalContext?: ContextTaskDeps["getOfflineFiscalContext"];
  storage?: Pick<Storage, "getItem" | "setItem"> | undefined;
  now?: () => Date;
}

function pageStorage(): Pick<Storage, "getItem" | "setItem"> | undefined {
  return (globalThis as { localStorage?: Storage }).localStorage;
}

// The offline record the access decision reads: the scope's user and organisation.
function scopeRecord(): OfflineSessionRecord | null {
  const { organizationId, userId } = getLocalSessionScope();
  return userId ? { user: { id: userId, name: null, email: null }, activeOrganizationId: organizationId, savedAt: new Date(0).toISOString() } : null;
}

export function registerSyncTasks(deps: TaskDeps): void {
  const { scheduler, localSync } = deps;
  const storage = () => ("storage" in deps ? deps.storage : pageStorage());
  const now = deps.now ?? (() => new Date());
  // Registered by configureLocalSync; named here so that the order holds whichever runs first.
  scheduler.registerTask("local.shape-snapshots", () => localSync.saveLiveSnapshots());
  scheduler.registerTask("fiscal.catalog", async () => {
    const rows = await withTimeLimit(preloadProducts(localSync), "products shape sync");
    logger.info("fiscal.catalog", `synced ${rows.length} products`);
  });
  // The POS context and offline capability verdict of the active organisation.
  scheduler.registerTask("fiscal.context", async () => {
    const getOfflineFiscalContext = deps.getOfflineFiscalContext;
    if (getOfflineFiscalContext) {
      await syncFiscalContext({ getOfflineFiscalContext, storage: storage(), now });
    }
  });
  scheduler.registerTask("invoices.history", async () => {
    const counts = await withTimeLimit(preloadInvoiceHistory(localSync), "invoice history shape sync");
    logger.info("invoices.history", `synced ${counts.invoices} invoices, ${counts.fiscalRows} fiscal rows`);
  });
  scheduler.registerTask("partners.catalog", async () => {
    const count = await withTimeLimit(preloadPartners(localSync), "partners shape sync");
    logger.info("partners.catalog", `synced ${count} partners`);
  });
  scheduler.registerTask("access.manifest", async () => {
    const manifest = await deps.getOfflineAccessManifest({});
    const organizationId = manifest.organizationId || getActiveOrganizationId();
    if (!organizationId) {
      return;
    }
    storage()?.setItem(localKeys.accessManifest(organizationId), JSON.stringify({ ...manifest, savedAt: now().toISOString() }));
    logger.info(
      "access.manifest",
      `synced (org ${organizationId}: ${manifest.enabledFeatureKeys.length} features, ${manifest.routeFeatures.length} gated routes)`,
    );
  });
  scheduler.registerTask("events.catalog", async () => {
    const verdict = decideOffline("/events", scopeRecord(), storage() as Parameters<typeof decideOffline>[2]);
    if (!verdict.allow) {
      logger.info("events.catalog", "skipped (events not enabled for this organization)");
      return;
    }
    const counts = await withTimeLimit(
      Promise.all(EVENT_SHAPES.map(async (shape) => `${(await localSync.load(shape)).length} ${shape}`)),
      "events shape sync",
    );
    logger.info("events.catalog", `synced ${counts.join(", ")}`);
  });
}

export interface WiringDeps extends TaskDeps {
  monitor?: ConnectivityMonitor;
  token?: SessionToken;
  health?: (timeoutMs: number, report: boolean) => Promise<boolean>;
  apiBaseUrl?: string;
  // The bench page wires everything but the timers.
  start?: boolean;
}

export function wireOfflineSync(deps: WiringDeps): void {
  const monitor = deps.monitor ?? connectivity;
  const token = deps.token ?? sessionToken;
  const health = deps.health ?? ((ms, report) => healthCheck(ms, report, monitor));
  monitor.registerProbe(() => health(2_000, false));
  monitor.subscribe((reachable) => {
    if (reachable) {
      void deps.scheduler.runPass();
    }
  });
  deps.scheduler.setGate(async () => ((await token.getToken()) ? health(3_000, true) : false));
  void deps.localSync.configure({
    apiBaseUrl: deps.apiBaseUrl ?? serverUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH),
    headers: {
      Authorization: async () => {
        const bearer = await token.getToken();
        return bearer ? `Bearer ${bearer}` : "";
      },
    },
  });
  registerSyncTasks(deps);
  if (deps.start !== false) {
    deps.scheduler.start();
  }
}

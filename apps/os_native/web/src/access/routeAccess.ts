// The check a guarded route runs before it opens. Online the back end decides (its answer cached
// for five minutes); offline the synchronised access manifest decides, or failing that the verdicts
// the server gave earlier. Both sit in local storage, where a user could edit them: that is accepted
// only because the back end enforces access on every online call; offline they open screens, not data
// the server would refuse.
import type { QueryClient } from "@tanstack/react-query";

import { localKeys } from "../core/storageKeys";
import { isNetworkFailure, type ConnectivityMonitor } from "../core/connectivity";
import { isUnauthorized } from "../query/queryClient";
import type { OfflineSessionRecord } from "../session/offlineSession";
import { requiredPermission } from "./permissions";

export interface AccessManifest {
  organizationId: string;
  enabledFeatureKeys: string[];
  routeFeatures: { path: string; featureKey: string; isPrefix: boolean }[];
  permissions?: string[];
  isElevated?: boolean;
  savedAt?: string;
}

export interface RouteAccessAnswer {
  hasAccess: boolean;
  featureKey?: string | undefined;
  reason?: string | undefined;
}

interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): Store | undefined {
  return (globalThis as { localStorage?: Store }).localStorage;
}

function readJson(storage: Store | undefined, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

export function readManifest(organizationId: string, storage: Store | undefined = pageStorage()): AccessManifest | undefined {
  const value = readJson(storage, localKeys.accessManifest(organizationId));
  if (typeof value !== "object" || value === null) {
    return undefined;
  }
  const m = value as Partial<AccessManifest>;
  if (!Array.isArray(m.enabledFeatureKeys) || !Array.isArray(m.routeFeatures)) {
    return undefined;
  }
  return m as AccessManifest;
}

function verdictKey(record: OfflineSessionRecord): string {
  return localKeys.routeAccess(record.user.id, record.activeOrganizationId);
}

export function readVerdicts(record: OfflineSessionRecord | null, storage: Store | undefined = pageStorage()): Record<string, boolean> {
  if (!record) {
    return {};
  }
  const value = readJson(storage, verdictKey(record));
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, boolean>) : {};
}

// Written only when the verdict for the path changed.
export function rememberVerdict(
  record: OfflineSessionRecord | null,
  path: string,
  hasAccess: boolean,
  storage: Store | undefined = pageStorage(),
): void {
  if (!record) {
    return;
  }
  const verdicts = readVerdicts(record, storage);
  if (verdicts[path] === hasAccess) {
    return;
  }
  try {
    storage?.setItem(verdictKey(record), JSON.stringify({ ...verdicts, [path]: hasAccess }));
  } catch {
    // A refused write leaves the older verdicts.
  }
}

export type OfflineVerdict =
  | { allow: true; source: "manifest" | "verdict" }
  | { allow: false; source: "manifest"; feature: string }
  | { allow: false; source: "verdict"; reason: "server previously denied it" | "no manifest, no cached verdict" };

function featureOf(path: string, manifest: AccessManifest): string | undefined {
  if (path === "/manager" || path.startsWith("/manager/")) {
    return "manager";
  }
  const exact = manifest.routeFeatures.find((r) => !r.isPrefix && r.path === path);
  if (exact) {
    return exact.featureKey;
  }
  let best: AccessManifest["routeFeatures"][number] | undefined;
  for (const r of manifest.routeFeatures) {
    if (r.isPrefix && path.startsWith(r.path) && (!best || r.path.length > best.path.length)) {
      best = r;
    }
  }
  return best?.featureKey;
}

export function decideOffline(path: string, record: OfflineSessionRecord | null, storage: Store | undefined = pageStorage()): OfflineVerdict {
  const organizationId = record?.activeOrganizationId;
  const manifest = organizationId ? readManifest(organizationId, storage) : undefined;
  if (manifest) {
    const needed = requiredPermission(path);
    const elevated = manifest.isElevated ?? !Array.isArray(manifest.permissions);
    if (needed && !elevated && !(manifest.permissions ?? []).includes(needed)) {
      return { allow: false, source: "manifest", feature: "settings" };
    }
    const feature = featureOf(path, manifest);
    if (feature === undefined || manifest.enabledFeatureKeys.includes(feature)) {
      return { allow: true, source: "manifest" };
    }
    return { allow: false, source: "manifest", feature };
  }
  const remembered = readVerdicts(record, storage)[path];
  if (remembered === true) {
    return { allow: true, source: "verdict" };
  }
  return { allow: false, source: "verdict", reason: remembered === false ? "server previously denied it" : "no manifest, no cached verdict" };
}

export function offlineConsoleText(path: string, verdict: OfflineVerdict): string {
  if (verdict.allow) {
    return verdict.source === "manifest"
      ? `[Route Access] Offline — allowing ${path} from access manifest`
      : `[Route Access] Offline — allowing ${path} from cached verdict (no manifest yet)`;
  }
  return verdict.source === "manifest"
    ? `[Route Access] Offline — denying ${path} (feature "${verdict.feature}" not enabled)`
    : `[Route Access] Offline — denying ${path} (${verdict.reason})`;
}

export type RouteOutcome = { kind: "open" } | { kind: "redirect"; to: "/" | "/login"; replace: boolean };

export interface RouteCheckDeps {
  monitor: ConnectivityMonitor;
  queryClient: QueryClient;
  checkRouteAccess: (input: { routePath: string }) => Promise<RouteAccessAnswer>;
  hasOfflineGrace: () => Promise<boolean>;
  offlineRecord: () => OfflineSessionRecord | null;
  // Background refresh of the fiscal device's status and parameters on "/pos…".
  refreshPosStatus?: () => Promise<unknown>;
  storage?: Store;
}

export const ROUTE_ACCESS_STALE_MS = 300_000;
export const ROUTE_ACCESS_GC_MS = 1_800_000;

function offline(path: string, deps: RouteCheckDeps): RouteOutcome {
  const verdict = decideOffline(path, deps.offlineRecord(), deps.storage ?? pageStorage());
  console.info(offlineConsoleText(path, verdict));
  return verdict.allow ? { kind: "open" } : { kind: "redirect", to: "/", replace: false };
}

// Returns what the route does; any failure other than the two handled here is thrown for the route
// error screen.
export async function checkRoute(path: string, deps: RouteCheckDeps): Promise<RouteOutcome> {
  if (deps.monitor.isOffline() && (await deps.hasOfflineGrace())) {
    return offline(path, deps);
  }
  let answer: RouteAccessAnswer;
  try {
    answer = await deps.queryClient.fetchQuery({
      queryKey: [["features", "checkRouteAccess"], { type: "query", input: { routePath: path } }],
      queryFn: () => deps.checkRouteAccess({ routePath: path }),
      staleTime: ROUTE_ACCESS_STALE_MS,
      gcTime: ROUTE_ACCESS_GC_MS,
      retry: false,
    });
  } catch (error) {
    if (isUnauthorized(error)) {
      return { kind: "redirect", to: "/login", replace: true };
    }
    if (isNetworkFailure(error) && (await deps.hasOfflineGrace())) {
      deps.monitor.markUnreachable();
      return offline(path, deps);
    }
    throw error;
  }
  rememberVerdict(deps.offlineRecord(), path, answer.hasAccess, deps.storage ?? pageStorage());
  if (!answer.hasAccess) {
    const extra: unknown[] = [answer.reason];
    if (answer.featureKey) {
      extra.push(`(feature: ${answer.featureKey})`);
    }
    console.warn(`[Route Access] Access denied to ${path}:`, ...extra);
    return { kind: "redirect", to: "/", replace: false };
  }
  if (path.startsWith("/pos") && !deps.monitor.isOffline() && deps.refreshPosStatus) {
    deps.refreshPosStatus().catch((error: unknown) => console.warn("[POS] Failed to refresh SDC status:", error));
  }
  return { kind: "open" };
}

import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ContractError } from "../contract/errors";
import { ConnectivityMonitor } from "../core/connectivity";
import type { OfflineSessionRecord } from "../session/offlineSession";
import { checkRoute, decideOffline, offlineConsoleText, type AccessManifest, type RouteCheckDeps } from "./routeAccess";

class Store {
  readonly values = new Map<string, string>();
  writes = 0;
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes += 1;
    this.values.set(key, value);
  }
}

const record: OfflineSessionRecord = {
  user: { id: "u1", name: null, email: null },
  activeOrganizationId: "o1",
  savedAt: new Date().toISOString(),
};

// Undefined fields vanish in the stored JSON, as in a manifest without them.
const manifest = (change: { [K in keyof AccessManifest]?: AccessManifest[K] | undefined } = {}): AccessManifest => ({
  organizationId: "o1",
  enabledFeatureKeys: ["pos"],
  routeFeatures: [
    { path: "/events", featureKey: "events", isPrefix: true },
    { path: "/events/report", featureKey: "reports", isPrefix: false },
    { path: "/pos", featureKey: "pos", isPrefix: true },
  ],
  permissions: ["sales.create"],
  isElevated: false,
  ...(change as Partial<AccessManifest>),
});

function storeWith(m?: AccessManifest, verdicts?: Record<string, boolean>): Store {
  const s = new Store();
  if (m) {
    s.values.set("torvik.access-manifest.o1", JSON.stringify(m));
  }
  if (verdicts) {
    s.values.set("torvik.route-access.u1.o1", JSON.stringify(verdicts));
  }
  return s;
}

describe("the offline decision", () => {
  it.each<[string, string, Store, string]>([
    ["manager area with manager", "/manager/access-requests", storeWith(manifest({ enabledFeatureKeys: ["manager"] })), "[Route Access] Offline — allowing /manager/access-requests from access manifest"],
    ["manager area without it", "/manager/access-requests", storeWith(manifest()), '[Route Access] Offline — denying /manager/access-requests (feature "manager" not enabled)'],
    ["storage page for a plain member", "/settings/storage", storeWith(manifest()), '[Route Access] Offline — denying /settings/storage (feature "settings" not enabled)'],
    ["storage page, elevated", "/settings/storage", storeWith(manifest({ isElevated: true })), "[Route Access] Offline — allowing /settings/storage from access manifest"],
    ["storage page, no isElevated and no permissions list", "/settings/storage", storeWith(manifest({ isElevated: undefined, permissions: undefined })), "[Route Access] Offline — allowing /settings/storage from access manifest"],
    ["storage page, no isElevated but a permissions list", "/settings/storage", storeWith(manifest({ isElevated: undefined })), '[Route Access] Offline — denying /settings/storage (feature "settings" not enabled)'],
    ["an exact route feature over a prefix", "/events/report", storeWith(manifest({ enabledFeatureKeys: ["reports"] })), "[Route Access] Offline — allowing /events/report from access manifest"],
    ["the longest prefix", "/events/42", storeWith(manifest()), '[Route Access] Offline — denying /events/42 (feature "events" not enabled)'],
    ["no feature", "/products", storeWith(manifest()), "[Route Access] Offline — allowing /products from access manifest"],
    ["no manifest, remembered true", "/products", storeWith(undefined, { "/products": true }), "[Route Access] Offline — allowing /products from cached verdict (no manifest yet)"],
    ["no manifest, remembered false", "/products", storeWith(undefined, { "/products": false }), "[Route Access] Offline — denying /products (server previously denied it)"],
    ["no manifest, none remembered", "/products", storeWith(undefined, {}), "[Route Access] Offline — denying /products (no manifest, no cached verdict)"],
    ["an unreadable manifest counts as none", "/products", (() => { const s = storeWith(undefined, { "/products": true }); s.values.set("torvik.access-manifest.o1", "{"); return s; })(), "[Route Access] Offline — allowing /products from cached verdict (no manifest yet)"],
  ])("%s", (_name, path, store, text) => {
    const verdict = decideOffline(path, record, store);
    expect(offlineConsoleText(path, verdict)).toBe(text);
  });

  it("without an offline record nothing is remembered", () => {
    expect(decideOffline("/products", null, storeWith(undefined, { "/products": true }))).toEqual({
      allow: false,
      source: "verdict",
      reason: "no manifest, no cached verdict",
    });
  });
});

describe("the route check", () => {
  afterEach(() => vi.restoreAllMocks());

  function deps(answer: () => Promise<unknown>, change: Partial<RouteCheckDeps> = {}) {
    const monitor = new ConnectivityMonitor(undefined);
    monitor.registerProbe(async () => false);
    const store = storeWith(undefined, {});
    let calls = 0;
    const d: RouteCheckDeps = {
      monitor,
      queryClient: new QueryClient(),
      checkRouteAccess: async () => {
        calls += 1;
        return (await answer()) as never;
      },
      hasOfflineGrace: async () => true,
      offlineRecord: () => record,
      storage: store,
      ...change,
    };
    return { d, store, monitor, calls: () => calls };
  }

  it("remembers a verdict once, reuses the answer, and redirects a denied route to /", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let hasAccess = true;
    const s = deps(async () => ({ hasAccess, featureKey: "events", reason: "feature_disabled" }));
    expect(await checkRoute("/events", s.d)).toEqual({ kind: "open" });
    expect(await checkRoute("/events", s.d)).toEqual({ kind: "open" });
    expect(s.calls()).toBe(1);
    expect(s.store.writes).toBe(1);
    hasAccess = false;
    expect(await checkRoute("/settings/ai", s.d)).toEqual({ kind: "redirect", to: "/", replace: false });
    expect(warn).toHaveBeenCalledWith("[Route Access] Access denied to /settings/ai:", "feature_disabled", "(feature: events)");
    expect(JSON.parse(s.store.values.get("torvik.route-access.u1.o1")!)).toEqual({ "/events": true, "/settings/ai": false });
  });

  it.each<[string, () => unknown, boolean, unknown]>([
    ["a 401 goes to /login replacing the entry", () => new ContractError({ code: "UNAUTHORIZED", status: 401, message: "x", defined: false }), true, { kind: "redirect", to: "/login", replace: true }],
    ["a network failure with grace decides offline", () => new TypeError("Failed to fetch"), true, { kind: "redirect", to: "/", replace: false }],
  ])("%s", async (_name, fail, grace, outcome) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const s = deps(async () => {
      throw fail();
    }, { hasOfflineGrace: async () => grace });
    expect(await checkRoute("/products", s.d)).toEqual(outcome);
  });

  it("a network failure without grace, and any other failure, are thrown", async () => {
    const s = deps(async () => {
      throw new TypeError("Failed to fetch");
    }, { hasOfflineGrace: async () => false });
    await expect(checkRoute("/products", s.d)).rejects.toThrow("Failed to fetch");
    const t = deps(async () => {
      throw new ContractError({ code: "INTERNAL_SERVER_ERROR", status: 500, message: "boom", defined: false });
    });
    await expect(checkRoute("/products", t.d)).rejects.toThrow("boom");
  });

  it("offline with grace decides without asking; on /pos online the device status is refreshed, its failure only logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    const s = deps(async () => ({ hasAccess: true }));
    s.monitor.markUnreachable();
    await checkRoute("/products", s.d);
    expect(s.calls()).toBe(0);
    s.monitor.markReachable();
    let refreshed = 0;
    s.d.refreshPosStatus = async () => {
      refreshed += 1;
      throw new Error("device down");
    };
    expect(await checkRoute("/pos/invoices", s.d)).toEqual({ kind: "open" });
    await new Promise((r) => setTimeout(r, 0));
    expect(refreshed).toBe(1);
    expect(warn).toHaveBeenCalledWith("[POS] Failed to refresh SDC status:", expect.any(Error));
  });
});

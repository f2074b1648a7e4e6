import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { signOut, switchOrganization, type SessionActionDeps } from "./actions";
import { AuthClient } from "./authClient";
import { OfflineSession, type KeyValue } from "./offlineSession";
import type { SessionPorts } from "./ports";
import { SessionToken } from "./token";

class Store implements KeyValue {
  readonly values = new Map<string, string>();
  get length() {
    return this.values.size;
  }
  key(i: number) {
    return [...this.values.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
}

function setup(options: { queued?: number; healthy?: boolean; locale?: "en" | "sr" } = {}) {
  const store = new Store();
  vi.stubGlobal("localStorage", store);
  const tokenStore = new Map<string, string>([["torvik.auth.token", "tok"]]);
  const token = new SessionToken(() => ({
    get: async (k) => tokenStore.get(k) ?? null,
    set: async (k, v) => void tokenStore.set(k, v),
    remove: async (k) => void tokenStore.delete(k),
  }));
  const offline = new OfflineSession({ storage: () => store, token });
  offline.save({ user: { id: "u1", name: null, email: null, image: null }, session: { activeOrganizationId: "o1" } });
  store.setItem("torvik.menu.o1", "[]");
  store.setItem("torvik.route-access.u1.o1", "{}");
  store.setItem("torvik.access-manifest.o2", "{}");
  const calls: string[] = [];
  const auth = new AuthClient({
    baseUrl: "http://127.0.0.1:9/api/auth",
    token,
    fetch: async (url) => {
      calls.push(url);
      return new Response("{}", { status: 200 });
    },
  });
  const ports: SessionPorts = {
    outbox: { count: async () => options.queued ?? 0, syncPass: async () => void calls.push("sync") },
    localStore: { setScope: () => {}, forgetOrganization: async () => {}, forgetAll: async () => {} },
    appLock: { isConfigured: () => false, forget: async () => void calls.push("lock off") },
    doorMode: { isConfigured: () => false },
  };
  const toasts: string[] = [];
  const navigations: string[] = [];
  const queryClient = new QueryClient();
  queryClient.setQueryData([["menu", "getMenuItems"], { type: "query", input: {} }], 1);
  const deps: SessionActionDeps = {
    queryClient,
    auth,
    token,
    offline,
    ports,
    setActiveOrganization: async (input) => void calls.push(`set-active ${input.organizationId}`),
    t: translations("common", options.locale ?? "en"),
    toastError: (text) => toasts.push(text),
    navigate: (to) => navigations.push(to),
    refetchSession: async () => calls.push("refetch"),
    healthCheck: async () => options.healthy ?? true,
  };
  return { deps, store, tokenStore, calls, toasts, navigations, queryClient };
}

describe("signing out and switching organisation", () => {
  it.each([
    [1, "en", "1 offline receipt is still waiting to upload. Sync it before signing out."],
    [2, "en", "2 offline receipts are still waiting to upload. Sync them before signing out."],
    [2, "sr", "2 računa van mreže još čekaju na slanje. Sinhronizujte ih pre odjave."],
  ] as const)("sign-out with %i receipts left after the pass is refused (%s)", async (queued, locale, text) => {
    const s = setup({ queued, locale });
    expect(await signOut(s.deps, "o1")).toBe(false);
    expect(s.toasts).toEqual([text]);
    expect(s.calls).toEqual(["sync"]);
    expect(s.tokenStore.size).toBe(1);
    expect(s.store.values.has("torvik.offline-session")).toBe(true);
  });

  it.each([
    [1, "1 offline receipt for this organization is still waiting to upload. Sync it before switching."],
    [2, "2 offline receipts for this organization are still waiting to upload. Sync them before switching."],
  ])("a switch with %i receipts left is refused", async (queued, text) => {
    const s = setup({ queued });
    expect(await switchOrganization(s.deps, "o1", "o2", "u1")).toBe(false);
    expect(s.toasts).toEqual([text]);
    expect(s.calls).toEqual(["sync"]);
  });

  it("sign-out with the server unreachable is refused and clears nothing", async () => {
    const s = setup({ healthy: false });
    const before = new Map(s.store.values);
    expect(await signOut(s.deps, "o1")).toBe(false);
    expect(s.toasts).toEqual([
      "Cannot sign out while the server is unreachable — signing out now would lock this device until the connection returns.",
    ]);
    expect(s.store.values).toEqual(before);
    expect(s.tokenStore.size).toBe(1);
    expect(s.calls).toEqual([]);
  });

  it("sign-out forgets every organisation, calls the service, clears the token, the lock and the record", async () => {
    const s = setup();
    expect(await signOut(s.deps, "o1")).toBe(true);
    expect(s.calls).toEqual(["http://127.0.0.1:9/api/auth/sign-out", "lock off", "refetch"]);
    expect([...s.store.values.keys()]).toEqual([]);
    expect(s.tokenStore.size).toBe(0);
    expect(s.navigations).toEqual(["/login"]);
    expect(s.queryClient.getQueryCache().getAll()).toHaveLength(0);
  });

  it("a switch re-reads the session without the cookie cache, drops the menu and forgets the organisation left", async () => {
    const s = setup();
    expect(await switchOrganization(s.deps, "o1", "o2", "u1")).toBe(true);
    expect(s.calls).toEqual(["set-active o2", "http://127.0.0.1:9/api/auth/get-session?disableCookieCache=true", "refetch"]);
    expect(s.store.values.has("torvik.menu.o1")).toBe(false);
    expect(s.store.values.has("torvik.route-access.u1.o1")).toBe(false);
    expect(s.store.values.has("torvik.access-manifest.o2")).toBe(true);
    expect(s.navigations).toEqual(["/"]);
    expect(s.queryClient.getQueryCache().getAll()).toHaveLength(0);
  });

  it("a refused switch shows the service's message", async () => {
    const s = setup();
    s.deps.setActiveOrganization = async () => {
      throw new Error("Forbidden");
    };
    expect(await switchOrganization(s.deps, "o1", "o2", "u1")).toBe(false);
    expect(s.toasts).toEqual(["Could not switch organization: Forbidden"]);
  });
});

// Switching organisation and signing out against the real outbox in the browser database: the drain
// before leaving, and the refusal while the organisation's receipts are still queued.
import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { signOut, switchOrganization, type SessionActionDeps } from "../session/actions";
import { AuthClient } from "../session/authClient";
import { OfflineSession } from "../session/offlineSession";
import { sessionPorts } from "../session/ports";
import { SessionToken } from "../session/token";
import { inStore } from "./database";
import { offlineOutbox } from "./services";
import { bindOfflinePorts } from "./startup";
import { freshDatabase } from "./testDatabase";

function deps(toasts: string[], calls: string[]): SessionActionDeps {
  const token = new SessionToken(() => ({ get: async () => "tok", set: async () => {}, remove: async () => {} }));
  return {
    queryClient: new QueryClient(),
    auth: new AuthClient({ baseUrl: "http://127.0.0.1:9/api/auth", token, fetch: async () => new Response("{}", { status: 200 }) }),
    token,
    offline: new OfflineSession({ storage: () => undefined, token }),
    ports: sessionPorts,
    setActiveOrganization: async (input) => void calls.push(`set-active ${input.organizationId}`),
    t: translations("common", "en"),
    toastError: (text) => toasts.push(text),
    navigate: (to) => calls.push(`navigate ${to}`),
    refetchSession: async () => calls.push("refetch"),
    healthCheck: async () => true,
  };
}

describe("leaving an organisation with the outbox bound", () => {
  beforeEach(() => {
    freshDatabase();
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    bindOfflinePorts();
    sessionPorts.localStore.setScope({ organizationId: "A", userId: "u1" });
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("refuses the switch while two receipts of the organisation stay queued, and the sign-out with one", async () => {
    offlineOutbox.register("test.failing", async () => {
      throw new Error("server unreachable");
    });
    await offlineOutbox.enqueue("test.failing", 1);
    await offlineOutbox.enqueue("test.failing", 2);
    const toasts: string[] = [];
    const calls: string[] = [];
    expect(await switchOrganization(deps(toasts, calls), "A", "B", "u1")).toBe(false);
    expect(toasts).toEqual(["2 offline receipts for this organization are still waiting to upload. Sync them before switching."]);
    expect(calls).toEqual([]);
    // The drain ran once before the refusal.
    expect((await offlineOutbox.list()).map((e) => e.attempts)).toEqual([1, 1]);

    await offlineOutbox.remove((await offlineOutbox.list())[0]!.id);
    expect(await signOut(deps(toasts, calls), "A")).toBe(false);
    expect(toasts[1]).toBe("1 offline receipt is still waiting to upload. Sync it before signing out.");
  });

  it("switches once the drain empties the organisation's queue, and forgets its snapshots", async () => {
    offlineOutbox.register("test.ok", async () => "done");
    await offlineOutbox.enqueue("test.ok", 1);
    await inStore("shape-cache", "readwrite", (store) => store.put({ key: "org:A/products?", rows: [{ id: 1 }], savedAt: "2026-03-01T00:00:00.000Z" }));
    const toasts: string[] = [];
    const calls: string[] = [];
    expect(await switchOrganization(deps(toasts, calls), "A", "B", "u1")).toBe(true);
    expect(toasts).toEqual([]);
    expect(calls).toContain("set-active B");
    expect(await offlineOutbox.countForOrg("A")).toBe(0);
    expect(await inStore("shape-cache", "readonly", (store) => store.getAllKeys())).toEqual([]);
  });
});

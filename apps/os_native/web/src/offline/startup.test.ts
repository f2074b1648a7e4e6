import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { syncStatusPort } from "../navigation/syncStatus";
import { sessionPorts } from "../session/ports";
import { inStore } from "./database";
import { setLocalSessionScope } from "./scope";
import { localSync, offlineOutbox } from "./services";
import { OFFLINE_SALE_KIND, bindOfflinePorts } from "./startup";
import { freshDatabase } from "./testDatabase";

describe("the session's ports bound to the offline store", () => {
  beforeEach(() => {
    freshDatabase();
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    bindOfflinePorts();
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("counts an organisation's queue, tells the indicator of changes and what keeps failing, and a sync pass drains the active organisation", async () => {
    sessionPorts.localStore.setScope({ organizationId: "A", userId: "u1" });
    const told: number[] = [];
    const stop = sessionPorts.outbox.subscribe?.(() => told.push(1));
    await offlineOutbox.enqueue("test.kind", 1);
    await offlineOutbox.enqueue("test.kind", 2);
    expect(await sessionPorts.outbox.count("A")).toBe(2);
    expect(await sessionPorts.outbox.count("B")).toBe(0);
    offlineOutbox.register("test.kind", async (payload) => {
      if (payload === 1) {
        throw new Error("refused");
      }
      return "done";
    });
    await sessionPorts.outbox.syncPass();
    expect(await sessionPorts.outbox.count("A")).toBe(1);
    expect(await sessionPorts.outbox.status?.()).toMatchObject({ running: false, taskErrors: {}, failing: [{ kind: "test.kind", attempts: 1, lastError: "refused" }] });
    expect(told.length).toBeGreaterThanOrEqual(4);
    stop?.();
  });

  it("forgetting an organisation drops its collections and snapshots only; forgetting all clears every snapshot", async () => {
    for (const key of ["org:A/products?", "org:B/products?"]) {
      await inStore("shape-cache", "readwrite", (store) => store.put({ key, rows: [{ id: 1 }], savedAt: "2026-03-01T00:00:00.000Z" }));
    }
    setLocalSessionScope("A", "u1");
    await sessionPorts.localStore.forgetOrganization("A");
    expect(await localSync.listSnapshotKeys()).toEqual(["org:B/products?"]);
    await sessionPorts.localStore.forgetAll();
    expect(await localSync.listSnapshotKeys()).toEqual([]);
  });

  it("gives the sync indicator the organisation's pending, failing and fiscal entries and the last pass", async () => {
    sessionPorts.localStore.setScope({ organizationId: "A", userId: "u1" });
    await offlineOutbox.enqueue(OFFLINE_SALE_KIND, { requestId: "r1" });
    await offlineOutbox.enqueue("test.failing", 1);
    await offlineOutbox.enqueue("test.unhandled", 2);
    offlineOutbox.register("test.failing", async () => {
      throw new Error("refused");
    });
    await syncStatusPort.syncNow();
    expect(await syncStatusPort.counts("A")).toEqual({ pending: 3, failed: 1, fiscal: 1 });
    expect(await syncStatusPort.counts("B")).toEqual({ pending: 0, failed: 0, fiscal: 0 });
    expect(syncStatusPort.scheduler().lastSuccessAt).toBeInstanceOf(Date);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ConnectivityMonitor } from "../core/connectivity";
import { localKeys } from "../core/storageKeys";
import { LocalSync, type Row } from "./collections";
import { OfflineOutbox } from "./outbox";
import type { RowSetTransport } from "./rowSets";
import { SyncScheduler } from "./scheduler";
import { setLocalSessionScope } from "./scope";
import { registerSyncTasks, TASK_ORDER, wireOfflineSync } from "./tasks";
import { freshDatabase } from "./testDatabase";

function lines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((c) => String(c[0]));
}

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

const MANIFEST = {
  organizationId: "A",
  enabledFeatureKeys: ["pos", "events"],
  routeFeatures: [{ path: "/events", featureKey: "events", isPrefix: true }],
  permissions: [],
  isElevated: true,
};

function setup(answer: (shape: string) => Promise<Row[]>) {
  const fetched: string[] = [];
  const transport: RowSetTransport = {
    fetchRows: (url) => {
      const shape = url.pathname.split("/").pop() ?? "";
      fetched.push(shape);
      return answer(shape);
    },
  };
  const outbox = new OfflineOutbox();
  const scheduler = new SyncScheduler({ drain: () => outbox.drain(), events: undefined });
  const monitor = new ConnectivityMonitor(undefined);
  const localSync = new LocalSync({ monitor, transport, registerTask: (n, r) => scheduler.registerTask(n, r) });
  return { fetched, outbox, scheduler, localSync, monitor };
}

describe("the synchronisation tasks", () => {
  let info: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    freshDatabase();
    setLocalSessionScope("A", "u1");
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("run in their order, store the access manifest, and load the events only when the manifest allows them", async () => {
    const { fetched, scheduler, localSync } = setup(async (shape) => [{ id: `${shape}-1` }]);
    const storage = new MemoryStorage();
    let manifest = MANIFEST;
    registerSyncTasks({ scheduler, localSync, storage, getOfflineAccessManifest: async () => manifest, now: () => new Date("2026-03-05T10:00:00.000Z") });
    // configureLocalSync after the tasks keeps the order.
    await localSync.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    expect(scheduler.taskNames()).toEqual([...TASK_ORDER]);
    await scheduler.runPass();
    expect(scheduler.state().taskErrors).toEqual({});
    expect(fetched).toEqual(["products", "invoices", "fiscal-invoices", "invoice-items", "partners", "events", "event-locations", "event-sections", "event-seats", "event-displays"]);
    expect(JSON.parse(storage.getItem(localKeys.accessManifest("A")) ?? "null")).toEqual({ ...MANIFEST, savedAt: "2026-03-05T10:00:00.000Z" });
    expect(lines(info)).toContain("[access.manifest] synced (org A: 2 features, 1 gated routes)");
    expect(lines(info)).toContain("[events.catalog] synced 1 events, 1 event-locations, 1 event-sections, 1 event-seats, 1 event-displays");
    expect(lines(info)).toContain("[invoices.history] synced 1 invoices, 1 fiscal rows");

    manifest = { ...MANIFEST, enabledFeatureKeys: ["pos"] };
    fetched.length = 0;
    await scheduler.runPass();
    expect(fetched).toEqual(["products", "invoices", "fiscal-invoices", "invoice-items", "partners"]);
    expect(lines(info)).toContain("[events.catalog] skipped (events not enabled for this organization)");
  });

  it("fails a shape load past 30 s with its label and goes on to the drain", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { scheduler, localSync, outbox } = setup((shape) => (shape === "products" ? new Promise<Row[]>(() => {}) : Promise.resolve([])));
    const drained: unknown[] = [];
    outbox.register("k", async (payload) => {
      drained.push(payload);
      return "done";
    });
    await outbox.enqueue("k", "queued");
    registerSyncTasks({ scheduler, localSync, storage: new MemoryStorage(), getOfflineAccessManifest: async () => MANIFEST });
    await localSync.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    const pass = scheduler.runPass();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(scheduler.state().running).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await pass;
    expect(scheduler.state().taskErrors).toEqual({ "fiscal.catalog": "products shape sync timed out after 30000ms" });
    expect(drained).toEqual(["queued"]);
  });

  it("wires the gate: no token closes it; with a token the reporting health probe decides", async () => {
    const { scheduler, localSync } = setup(async () => []);
    let token: string | null = null;
    const probes: [number, boolean][] = [];
    let up = false;
    wireOfflineSync({
      scheduler,
      localSync,
      storage: new MemoryStorage(),
      getOfflineAccessManifest: async () => MANIFEST,
      monitor: new ConnectivityMonitor(undefined),
      token: { getToken: async () => token } as never,
      health: async (ms, report) => {
        probes.push([ms, report]);
        return up;
      },
      apiBaseUrl: "http://127.0.0.1:9/api",
      start: false,
    });
    await scheduler.runPass();
    token = "t";
    await scheduler.runPass();
    up = true;
    await scheduler.runPass();
    expect(probes).toEqual([
      [3_000, true],
      [3_000, true],
    ]);
    expect(lines(info).filter((l) => l.startsWith("[sync]"))).toEqual([
      "[sync] pass skipped — gate closed (signed out or server unreachable)",
      "[sync] pass skipped — gate closed (signed out or server unreachable)",
      "[sync] pass complete — all 7 tasks ok",
    ]);
  });
});

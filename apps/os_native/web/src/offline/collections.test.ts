import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { ConnectivityMonitor } from "../core/connectivity";
import { programDouble } from "../../test-bench/double/program";
import type { BackendDouble } from "../../test-bench/double/server";
import { LocalSync, shapeKey, type Row } from "./collections";
import { inStore } from "./database";
import type { RowSetTransport } from "./rowSets";
import { setLocalSessionScope } from "./scope";
import { freshDatabase } from "./testDatabase";

function lines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((c) => String(c[0]));
}

interface Fetched {
  url: string;
  headers: Record<string, string>;
}

// A transport answering from a table per shape; a function entry decides per call.
function transport(answers: Record<string, Row[] | (() => Promise<Row[]>)>, fetched: Fetched[] = []): RowSetTransport {
  return {
    async fetchRows(url, headers) {
      fetched.push({ url: url.toString(), headers });
      const shape = decodeURIComponent(url.pathname.split("/").pop() ?? "");
      const answer = answers[shape];
      if (answer === undefined) {
        throw new Error(`no rows for ${shape}`);
      }
      return typeof answer === "function" ? answer() : answer;
    },
  };
}

function monitor(): ConnectivityMonitor {
  const m = new ConnectivityMonitor(undefined);
  m.registerProbe(async () => false);
  return m;
}

function sync(t: RowSetTransport, m: ConnectivityMonitor = monitor(), tasks: string[] = []): LocalSync {
  return new LocalSync({ monitor: m, transport: t, registerTask: (name) => void tasks.push(name), now: () => new Date("2026-03-05T10:00:00.000Z") });
}

async function putSnapshot(key: string, rows: Row[]): Promise<void> {
  await inStore("shape-cache", "readwrite", (store) => store.put({ key, rows, savedAt: "2026-03-01T00:00:00.000Z" }));
}

describe("local shape collections and snapshots", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    freshDatabase();
    setLocalSessionScope(null, null);
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    error = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("refuses a collection without configuration or without an organization; warm only logs", async () => {
    const local = sync(transport({}));
    expect(() => local.collection("products")).toThrow("Local sync is not configured — call configureLocalSync() at app startup.");
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    expect(() => local.collection("products")).toThrow('Local collection "products" needs an active organization — call setLocalSessionScope() first.');
    local.warm("products");
    expect(lines(warn)).toContain('[warm] "products" not started: Local collection "products" needs an active organization — call setLocalSessionScope() first.');
    expect(await local.readRows("products")).toEqual([]);
    expect(lines(warn)).toContain('[read] "products" read with no active organization — returning empty');
  });

  it("fetches apiBase/sync/shape with its parameters and _v=2, the bearer computed per request, rows keyed by the text of their id", async () => {
    const fetched: Fetched[] = [];
    const tasks: string[] = [];
    const local = sync(transport({ "checkin-tickets": [{ id: 7, n: 1 }, { id: "7", n: 2 }, { id: 8 }] }, fetched), monitor(), tasks);
    let token = "one";
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api/", headers: { Authorization: () => `Bearer ${token}`, "x-app-locale": "en" } });
    expect(tasks).toEqual(["local.shape-snapshots"]);
    setLocalSessionScope("42", "u1");
    const rows = await local.load("checkin-tickets", { displayId: "7" }, false);
    token = "two";
    await local.collection("checkin-tickets", { displayId: "7" }).load();
    expect(rows).toEqual([{ id: "7", n: 2 }, { id: 8 }]);
    expect(fetched.map((f) => f.url)).toEqual([
      "http://127.0.0.1:9/api/sync/checkin-tickets?displayId=7&_v=2",
      "http://127.0.0.1:9/api/sync/checkin-tickets?displayId=7&_v=2",
    ]);
    expect(fetched.map((f) => f.headers)).toEqual([
      { Authorization: "Bearer one", "x-app-locale": "en" },
      { Authorization: "Bearer two", "x-app-locale": "en" },
    ]);
    expect(shapeKey("42", "checkin-tickets", { displayId: "7" })).toBe("org:42/checkin-tickets?displayId=7");
    expect(shapeKey("42", "products")).toBe("org:42/products?");
  });

  it("saves a persisted collection's first load, serves the snapshot after a restart, and 0 live rows keep the stored copy", async () => {
    setLocalSessionScope("A", "u1");
    const first = sync(transport({ products: [{ id: 1, name: "Kafa" }] }));
    await first.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    await first.load("products");
    expect(lines(info)).toContain('[snapshot] "org:A/products?" saved (1 rows)');

    // The next start: the server answers no rows, the stored copy stays and serves.
    const restarted = sync(transport({ products: [] }));
    await restarted.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    await restarted.load("products");
    await restarted.saveLiveSnapshots();
    expect(lines(info)).toContain('[snapshot] "org:A/products?" skipped (0 live rows — keeping stored copy)');
    expect(await restarted.readRows("products")).toEqual([{ id: 1, name: "Kafa" }]);
    expect(lines(info)).toContain('[read] "org:A/products?" live collection cold — serving snapshot (1 rows, saved 2026-03-05T10:00:00.000Z)');
    expect(await restarted.readRows("partners")).toEqual([]);
    expect(lines(warn)).toContain('[read] "org:A/partners?" live collection cold and NO snapshot stored — returning empty (never synced while online?)');
  });

  it("answers only the active organisation's rows of a snapshot holding two (and rows without organization_id)", async () => {
    await putSnapshot("org:A/partners?", [
      { id: 1, organization_id: "A" },
      { id: 2, organization_id: "B" },
      { id: 3 },
      { id: 4, organization_id: null },
    ]);
    setLocalSessionScope("A", "u1");
    const local = sync(transport({}));
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    expect((await local.readRows("partners")).map((r) => r.id)).toEqual([1, 3, 4]);
    expect(lines(warn)).toContain('[read] "org:A/partners?" dropped 1 row(s) belonging to another organization');
  });

  it("purges legacy keys at configuration and clears snapshots per organisation", async () => {
    await putSnapshot("products", [{ id: 1 }]);
    await putSnapshot("partners?", [{ id: 1 }]);
    await putSnapshot("org:A/products?", [{ id: 1 }]);
    await putSnapshot("org:B/products?", [{ id: 1 }]);
    const local = sync(transport({}));
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    expect((await local.listSnapshotKeys()).sort()).toEqual(["org:A/products?", "org:B/products?"]);
    expect(lines(info)).toContain("[snapshot] purged 2 legacy (unscoped) snapshot(s): partners?, products");
    await local.clearSnapshots("A");
    expect(await local.listSnapshotKeys()).toEqual(["org:B/products?"]);
    expect(lines(info)).toContain("[snapshot] cleared 1 snapshot(s) for org A");
  });

  it("refuses a fetch while the server is unreachable, and stores nothing from a fetch that ends after the organisation changed", async () => {
    const m = monitor();
    let answer: ((rows: Row[]) => void) | undefined;
    const local = sync(transport({ products: () => new Promise<Row[]>((resolve) => (answer = resolve)) }), m);
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    setLocalSessionScope("A", "u1");
    m.markUnreachable();
    await expect(local.load("products")).rejects.toThrow('Shape fetch skipped — server unreachable ("org:A/products?")');
    m.markReachable();
    const loading = local.load("products");
    // Asked while A was active; the answer arrives after the switch.
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    setLocalSessionScope("B", "u1");
    answer?.([{ id: 1 }]);
    await expect(loading).rejects.toThrow('Shape fetch skipped — organization changed ("org:A/products?")');
    expect(await local.listSnapshotKeys()).toEqual([]);
    setLocalSessionScope("A", "u1");
    expect(local.collection("products").size).toBe(0);
  });

  it("keeps the collection after a network failure (marking the server unreachable), and forgets it after any other error", async () => {
    const m = monitor();
    let fail: Error = new TypeError("Failed to fetch");
    const local = sync(transport({ products: async () => Promise.reject(fail) }), m);
    await local.configure({ apiBaseUrl: "http://127.0.0.1:9/api" });
    setLocalSessionScope("A", "u1");
    const first = local.collection("products");
    await expect(first.load()).rejects.toThrow("Failed to fetch");
    expect(m.isOffline()).toBe(true);
    expect(local.collection("products")).toBe(first);
    m.markReachable();
    fail = new Error("row set /api/sync/products answered 500");
    await expect(first.load()).rejects.toThrow("answered 500");
    expect(lines(error)).toContain('Local collection "org:A/products?" sync error:');
    expect(local.collection("products")).not.toBe(first);
  });

  describe("through the back-end double on loopback", () => {
    let double: BackendDouble<unknown>;
    let origin: string;
    beforeAll(async () => {
      double = programDouble("test");
      origin = await double.listen();
    });
    afterAll(() => double.close());

    it("loads the seeded row sets with the bearer, and the double answers 401 without one", async () => {
      const m = monitor();
      const local = new LocalSync({ monitor: m, registerTask: () => {} });
      let token = "test-owner-token";
      await local.configure({ apiBaseUrl: `${origin}/api`, headers: { Authorization: () => (token ? `Bearer ${token}` : "") } });
      setLocalSessionScope("org-test", "user-owner");
      expect((await local.load("products")).map((r) => r.name)).toEqual(["Kafa espreso", "Hleb beli", "Voda 0,5 l"]);
      expect(double.calls("sync/products").map((c) => c.path)).toEqual(["/api/sync/products?_v=2"]);
      expect(double.calls("sync/products")[0]?.headers.authorization).toBe("Bearer test-owner-token");
      token = "";
      await expect(local.load("partners")).rejects.toThrow("row set /api/sync/partners answered 401");
      expect(m.isOffline()).toBe(false);
    });
  });

  describe("answers that break the row-set protocol, from a server on loopback", () => {
    let server: Server;
    let base: string;
    const answers: Record<string, [number, string, string]> = {
      text: [200, "text/html", "<html>"],
      "no-rows": [200, "application/json", '{"data":[]}'],
      "scalar-rows": [200, "application/json", '{"rows":[1,2]}'],
      "status-503": [503, "application/json", '{"rows":[]}'],
    };
    beforeAll(async () => {
      server = createServer((req, res) => {
        const [status, type, body] = answers[new URL(req.url ?? "/", "http://x").pathname.split("/").pop() ?? ""] ?? [404, "text/plain", ""];
        res.writeHead(status, { "content-type": type }).end(body);
      });
      await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
    });
    afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

    it.each([
      ["text", "row set /api/sync/text answered a body that is not JSON"],
      ["no-rows", "row set /api/sync/no-rows answered no list of rows"],
      ["scalar-rows", "row set /api/sync/scalar-rows answered no list of rows"],
      ["status-503", "row set /api/sync/status-503 answered 503"],
    ])("%s is a sync error that forgets the collection: %s", async (shape, message) => {
      const m = monitor();
      const local = new LocalSync({ monitor: m, registerTask: () => {} });
      await local.configure({ apiBaseUrl: base });
      setLocalSessionScope("A", "u1");
      const first = local.collection(shape);
      await expect(first.load()).rejects.toThrow(message);
      expect(local.collection(shape)).not.toBe(first);
      expect(m.isOffline()).toBe(false);
    });
  });
});

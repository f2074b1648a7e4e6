import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { freshDatabase } from "./testDatabase";
import { OfflineOutbox } from "./outbox";
import { setLocalSessionScope } from "./scope";

function logLines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((c) => String(c[0]));
}

describe("OfflineOutbox", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    freshDatabase();
    setLocalSessionScope(null, null);
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("refuses to queue without an active organization", async () => {
    const outbox = new OfflineOutbox();
    await expect(outbox.enqueue("pos.offlineSale", { a: 1 })).rejects.toThrow('Cannot queue "pos.offlineSale" — no active organization (signed out?)');
    setLocalSessionScope("A", "u1");
    expect(await outbox.list(undefined, { allOrganizations: true })).toEqual([]);
  });

  it("keeps entries across a new page (a new outbox on the same database) with their scope", async () => {
    setLocalSessionScope("A", "u1");
    const id = await new OfflineOutbox({ now: () => new Date("2026-03-05T10:00:00.000Z") }).enqueue("k", { n: 1 });
    const [entry] = await new OfflineOutbox().list();
    expect(entry).toEqual({ id, kind: "k", payload: { n: 1 }, createdAt: "2026-03-05T10:00:00.000Z", attempts: 0, lastError: null, organizationId: "A", userId: "u1" });
  });

  it("leaves an entry of organisation A untouched while B is active and drains it when A is active again", async () => {
    const outbox = new OfflineOutbox();
    const ran: unknown[] = [];
    outbox.register("k", async (payload) => {
      ran.push(payload);
      return "done";
    });
    setLocalSessionScope("A", "u1");
    await outbox.enqueue("k", "from A");
    setLocalSessionScope("B", "u1");
    await outbox.drain();
    expect(ran).toEqual([]);
    expect(await outbox.countForOrg("A")).toBe(1);
    expect(await outbox.countForOrg("B")).toBe(0);
    expect(await outbox.list()).toEqual([]);
    const [kept] = await outbox.list(undefined, { allOrganizations: true });
    expect(kept).toMatchObject({ attempts: 0, lastError: null });
    expect(logLines(info)).toContain("[outbox] 1 queued entry belong to other organizations — left queued");

    setLocalSessionScope("A", "u1");
    await outbox.drain();
    expect(ran).toEqual(["from A"]);
    expect(await outbox.countForOrg("A")).toBe(0);
    expect(logLines(info)).toContain("[outbox] draining 1 queued entries");
  });

  it("goes on past a failing entry, which keeps attempts 1 and its lastError", async () => {
    const outbox = new OfflineOutbox();
    outbox.register("k", async (payload) => {
      if (payload === "first") {
        throw new Error("server said no");
      }
      return "done";
    });
    setLocalSessionScope("A", "u1");
    const first = await outbox.enqueue("k", "first");
    const second = await outbox.enqueue("k", "second");
    await outbox.drain();
    const left = await outbox.list();
    expect(left).toHaveLength(1);
    expect(left[0]).toMatchObject({ id: first, attempts: 1, lastError: "server said no" });
    expect(logLines(warn)).toContain(`[outbox] entry #${first} (k) failed (attempt 1) — kept queued`);
    expect(logLines(info)).toContain(`[outbox] entry #${second} (k) → done`);
    // No cap and no back-off: the next pass tries it again.
    await outbox.drain();
    expect((await outbox.list())[0]).toMatchObject({ attempts: 2 });
  });

  it("replays an entry whose handler died before the answer, with the same payload, and calls onConflict on \"conflict\"", async () => {
    setLocalSessionScope("A", "u1");
    await new OfflineOutbox().enqueue("sale", { requestId: "offline-1" });
    const crashed = new OfflineOutbox();
    crashed.register("sale", async () => {
      throw new TypeError("Failed to fetch");
    });
    await crashed.drain();
    // The next page: the server recognises the request id and answers it as a duplicate.
    const seen: unknown[] = [];
    const conflicts: unknown[] = [];
    const next = new OfflineOutbox();
    next.register(
      "sale",
      async (payload) => {
        seen.push(payload);
        return "conflict";
      },
      { onConflict: (payload) => void conflicts.push(payload) },
    );
    await next.drain();
    expect(seen).toEqual([{ requestId: "offline-1" }]);
    expect(conflicts).toEqual([{ requestId: "offline-1" }]);
    expect(await next.countForOrg("A")).toBe(0);
  });

  it("keeps an entry without a handler, stops when the organisation changes mid-drain, and skips with nobody signed in", async () => {
    const outbox = new OfflineOutbox();
    setLocalSessionScope("A", "u1");
    await outbox.enqueue("unknown", 1);
    const id = await outbox.enqueue("k", 2);
    await outbox.enqueue("k", 3);
    outbox.register("k", async () => {
      setLocalSessionScope("B", "u1");
      return "done";
    });
    await outbox.drain();
    expect((await outbox.list(undefined, { allOrganizations: true })).map((e) => e.payload)).toEqual([1, 3]);
    expect(logLines(info)).toContain(`[outbox] entry #${id} (k) → done`);
    expect(logLines(info)).toContain("[outbox] organization changed mid-drain — stopping");
    setLocalSessionScope(null, null);
    await outbox.drain();
    expect(logLines(info)).toContain("[outbox] drain skipped — 2 queued, no active organization");
  });

  it("runs one drain at a time, replaces a payload and lists by kind", async () => {
    const outbox = new OfflineOutbox();
    setLocalSessionScope("A", "u1");
    const id = await outbox.enqueue("k", "old");
    await outbox.enqueue("other", "x");
    await outbox.replacePayload(id, "new");
    await outbox.replacePayload(999, "none");
    expect((await outbox.list("k")).map((e) => e.payload)).toEqual(["new"]);
    let release: () => void = () => {};
    let runs = 0;
    outbox.register("k", () => {
      runs += 1;
      return new Promise((resolve) => (release = () => resolve("done")));
    });
    const one = outbox.drain();
    await vi.waitFor(() => expect(runs).toBe(1));
    await outbox.drain();
    release();
    await one;
    expect(runs).toBe(1);
    expect(await outbox.countForOrg("A")).toBe(1);
  });
});

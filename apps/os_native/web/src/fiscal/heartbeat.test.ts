import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setForwarder } from "../bridge/logger";
import type { OutboxEntry } from "../offline/outbox";
import type { SchedulerState } from "../offline/scheduler";
import { buildHeartbeat, HeartbeatSender, installId, outboxFigures, platformFromUserAgent, startHeartbeat, type HeartbeatDeps } from "./heartbeat";

const T0 = new Date("2026-12-28T10:00:00.000Z");

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

const throwing = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("SecurityError");
  },
};

function entry(id: number, kind: string, createdAt: string, attempts = 0, lastError: string | null = null): OutboxEntry {
  return { id, kind, payload: {}, createdAt, attempts, lastError, organizationId: id % 2 ? "org-A" : "org-B", userId: null };
}

const ENTRIES = [
  entry(3, "pos.offlineSale", "2026-12-28T09:10:00.000Z", 2, "unknown sync error"),
  entry(1, "pos.offlineSale", "2026-12-28T09:30:00.000Z", 5, "Sale is still being signed"),
  entry(2, "events.checkInTicket", "2026-12-28T08:00:00.000Z", 9, "gone"),
  entry(4, "pos.offlineSale", "2026-12-28T09:05:00.000Z", 0, null),
];

function deps(overrides: Partial<HeartbeatDeps> = {}): HeartbeatDeps & { recorded: unknown[] } {
  const recorded: unknown[] = [];
  return {
    recorded,
    getToken: async () => "token",
    health: async () => true,
    record: async (hb) => (recorded.push(hb), { clockSkewMs: -1_600 }),
    diagnostics: async () => ({ os: "windows", arch: "x86_64", lastCrash: { atMs: Date.parse("2026-12-27T22:00:00.000Z"), message: "SIGSEGV" } }),
    appVersion: async () => "0.5.34",
    outboxEntries: async () => ENTRIES,
    schedulerState: () => ({ running: false, lastAttemptAt: null, lastSuccessAt: "2026-12-28T09:55:00.000Z", taskErrors: { "fiscal.context": "x", "events.catalog": "y" } }),
    offlineCapable: () => true,
    localReadiness: async () => ({ reachable: true, cardPresent: true, pinRequired: false }),
    clientErrors: () => ({ sinceStart: 3, lastMessage: "e".repeat(700) }),
    storage: () => new MemoryStorage(),
    userAgent: () => "Mozilla/5.0 (X11; Linux x86_64)",
    now: () => T0,
    startedAt: new Date("2026-12-28T09:59:00.000Z"),
    ...overrides,
  };
}

let lines: string[] = [];
beforeEach(() => {
  lines = [];
  setForwarder((_l, line) => void lines.push(line));
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  setForwarder(undefined);
  vi.restoreAllMocks();
});

describe("the heartbeat record", () => {
  it("carries the diagnostics, the scheduler and the outbox figures", async () => {
    expect(await buildHeartbeat(deps({ storage: () => throwing, randomUuid: () => "6f1c2d3e-0000-4000-8000-000000000001" }))).toEqual({
      installId: "ephemeral-6f1c2d3e-0000-4000-8000-000000000001",
      appVersion: "0.5.34",
      platform: "windows",
      arch: "x86_64",
      clientTime: "2026-12-28T10:00:00.000Z",
      startedAt: "2026-12-28T09:59:00.000Z",
      sync: { lastSuccessAt: "2026-12-28T09:55:00.000Z", failingTasks: ["fiscal.context", "events.catalog"] },
      outbox: { pending: 4, pendingSales: 3, oldestPendingSaleAt: "2026-12-28T09:05:00.000Z", maxSaleAttempts: 5, lastSaleError: "unknown sync error" },
      fiscalDevice: { reachable: true, cardPresent: true, pinRequired: false },
      errors: { sinceStart: 3, lastMessage: "e".repeat(500) },
      lastCrash: { at: "2026-12-27T22:00:00.000Z", message: "SIGSEGV" },
    });
  });

  it("has no device and platform from the user agent when not capable and the diagnostics fail", async () => {
    const hb = await buildHeartbeat(deps({ offlineCapable: () => false, diagnostics: async () => Promise.reject(new Error("no")), userAgent: () => "Mozilla/5.0 (iPad; CPU OS 17_0)" }));
    expect(hb).toMatchObject({ platform: "ios", arch: "unknown", fiscalDevice: null, lastCrash: null });
  });

  it("keeps one install id, and makes a fresh ephemeral one each time storage fails", () => {
    const storage = new MemoryStorage();
    const first = installId(storage);
    expect(first).toMatch(/^[0-9a-f-]{36}$/);
    expect(installId(storage)).toBe(first);
    expect(storage.getItem("torvik.install-id")).toBe(first);
    const a = installId(throwing);
    const b = installId(throwing);
    expect(a).toMatch(/^ephemeral-[0-9a-f-]{36}$/);
    expect(b).toMatch(/^ephemeral-/);
    expect(a).not.toBe(b);
  });

  it.each([
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit", "android"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "ios"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["", "linux"],
  ])("%s is %s", (ua, platform) => {
    expect(platformFromUserAgent(ua)).toBe(platform);
  });

  it("has empty outbox figures without entries", () => {
    expect(outboxFigures([])).toEqual({ pending: 0, pendingSales: 0, oldestPendingSaleAt: null, maxSaleAttempts: 0, lastSaleError: null });
  });
});

describe("sending", () => {
  it("logs the figures and the clock skew", async () => {
    const d = deps();
    expect(await new HeartbeatSender(d).send()).toBe(true);
    expect(d.recorded).toHaveLength(1);
    expect(lines).toContain("[telemetry.heartbeat] sent (3 pending sale(s), 3 error(s), clock skew -2s)");
  });

  it.each<[string, Partial<HeartbeatDeps>]>([
    ["signed out", { getToken: async () => null }],
    ["the server unreachable", { health: async () => false }],
    ["refused", { record: async () => Promise.reject(new Error("400")) }],
  ])("%s sends nothing and answers false", async (_name, overrides) => {
    const d = deps(overrides);
    expect(await new HeartbeatSender(d).send()).toBe(false);
  });

  it("a second send while one runs answers false", async () => {
    let release: () => void = () => undefined;
    const d = deps({ health: () => new Promise<boolean>((resolve) => (release = () => resolve(true))) });
    const sender = new HeartbeatSender(d);
    const first = sender.send();
    expect(await sender.send()).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(d.recorded).toHaveLength(1);
  });

  describe("under fake timers", () => {
    beforeEach(() => vi.useFakeTimers({ now: T0 }));
    afterEach(() => vi.useRealTimers());

    it("first at 20 s, then every 5 minutes, and after a pass at least 60 s after the last one", async () => {
      const d = deps({ now: () => new Date() });
      const sender = new HeartbeatSender(d);
      let tell: (s: SchedulerState) => void = () => undefined;
      startHeartbeat(sender, () => new Date(), {
        setTimeout: (run, ms) => setTimeout(run, ms),
        setInterval: (run, ms) => setInterval(run, ms),
        onSchedulerState: (listener) => (tell = listener),
      });
      const pass = (running: boolean) => tell({ running, lastAttemptAt: null, lastSuccessAt: null, taskErrors: {} });
      await vi.advanceTimersByTimeAsync(19_999);
      expect(d.recorded).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(d.recorded).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(30_000);
      pass(true);
      pass(false);
      await vi.advanceTimersByTimeAsync(0);
      expect(d.recorded).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(30_000);
      pass(true);
      pass(false);
      await vi.advanceTimersByTimeAsync(0);
      expect(d.recorded).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(240_000);
      expect(d.recorded).toHaveLength(3);
    });
  });
});

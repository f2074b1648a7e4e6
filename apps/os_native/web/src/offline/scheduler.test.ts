import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SyncScheduler } from "./scheduler";

function lines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((c) => String(c[0]));
}

describe("SyncScheduler", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("runs one pass for overlapping calls, and the late caller waits for it", async () => {
    let drains = 0;
    const scheduler = new SyncScheduler({ drain: async () => void (drains += 1), events: undefined });
    let release: () => void = () => {};
    let runs = 0;
    scheduler.registerTask("slow", () => {
      runs += 1;
      return new Promise<void>((resolve) => (release = resolve));
    });
    const first = scheduler.runPass();
    let secondDone = false;
    const second = scheduler.runPass().then(() => (secondDone = true));
    await vi.waitFor(() => expect(runs).toBe(1));
    expect(scheduler.state().running).toBe(true);
    expect(secondDone).toBe(false);
    release();
    await Promise.all([first, second]);
    expect([runs, drains]).toEqual([1, 1]);
    expect(lines(info)).toContain("[sync] pass complete — all 1 tasks ok");
  });

  it("with the gate closed, or throwing, changes only lastAttemptAt and runs nothing", async () => {
    let drains = 0;
    let runs = 0;
    const times = ["2026-03-05T10:00:00.000Z", "2026-03-05T10:05:00.000Z"];
    const scheduler = new SyncScheduler({ drain: async () => void (drains += 1), events: undefined, now: () => new Date(times.shift() ?? "2026-03-05T11:00:00.000Z") });
    scheduler.registerTask("t", async () => void (runs += 1));
    const seen: unknown[] = [];
    scheduler.subscribe((s) => seen.push(s));
    scheduler.setGate(async () => false);
    await scheduler.runPass();
    expect(scheduler.state()).toEqual({ running: false, lastAttemptAt: "2026-03-05T10:00:00.000Z", lastSuccessAt: null, taskErrors: {} });
    scheduler.setGate(async () => {
      throw new Error("no token store");
    });
    await scheduler.runPass();
    expect(scheduler.state()).toEqual({ running: false, lastAttemptAt: "2026-03-05T10:05:00.000Z", lastSuccessAt: null, taskErrors: {} });
    expect([runs, drains, seen.length]).toEqual([0, 0, 2]);
    expect(lines(info)).toEqual([
      "[sync] pass skipped — gate closed (signed out or server unreachable)",
      "[sync] pass skipped — gate check threw",
    ]);
  });

  it("records a failing task and a failing drain, goes on, and keeps lastSuccessAt", async () => {
    const order: string[] = [];
    const scheduler = new SyncScheduler({
      drain: async () => {
        order.push("drain");
        throw new Error("database gone");
      },
      events: undefined,
    });
    scheduler.registerTask("a", async () => {
      order.push("a");
      throw new Error("a broke");
    });
    scheduler.registerTask("b", async () => void order.push("b"));
    // Replaced in place: still first.
    scheduler.registerTask("a", async () => {
      order.push("a2");
      throw new Error("a2 broke");
    });
    await scheduler.runPass();
    expect(order).toEqual(["a2", "b", "drain"]);
    expect(scheduler.taskNames()).toEqual(["a", "b"]);
    expect(scheduler.state()).toMatchObject({ running: false, lastSuccessAt: null, taskErrors: { a: "a2 broke", outbox: "database gone" } });
    expect(lines(warn)).toEqual(['Sync task "a" skipped:', "Outbox drain failed:", "[sync] pass complete with errors in: a, outbox"]);
  });

  it("starts once: a pass 5 s after start, then every interval, and on \"online\"", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    let passes = 0;
    const online = new EventTarget();
    const scheduler = new SyncScheduler({ drain: async () => void (passes += 1), events: online as never });
    scheduler.start();
    scheduler.start();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(passes).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(passes).toBe(1);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(passes).toBe(2);
    online.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(passes).toBe(3);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(passes).toBe(3);
  });
});

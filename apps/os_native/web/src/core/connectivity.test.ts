import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  CONFIRM_DELAY_MS,
  ConnectivityMonitor,
  healthCheck,
  isNetworkFailure,
  onlineFirst,
  REPROBE_INTERVAL_MS,
} from "./connectivity";

const STAYING = "[connectivity] server answered once but not on the confirming probe — staying offline";
const DOWN = "[connectivity] server UNREACHABLE — local-first consumers skip network attempts";
const UP = "[connectivity] server REACHABLE again — resuming online-first behavior";

function withCode(code: string): Error {
  return Object.assign(new Error("x"), { code });
}

describe("isNetworkFailure", () => {
  const timeout = new Error("Failed to fetch: no response from the server within 20 s", { cause: new DOMException("aborted", "AbortError") });
  it.each<[string, unknown, boolean]>([
    ...["ECONNREFUSED", "ECONNRESET", "ENOTFOUND", "EHOSTUNREACH", "ENETUNREACH", "ETIMEDOUT", "EAI_AGAIN", "UND_ERR_CONNECT_TIMEOUT", "UND_ERR_SOCKET"].map(
      (code): [string, unknown, boolean] => [`code ${code}`, withCode(code), true],
    ),
    ["a code in lower case", withCode("econnrefused"), false],
    ["a code with more after it", withCode("ECONNREFUSED_X"), false],
    ["Failed to fetch", new TypeError("Failed to fetch"), true],
    ["LOAD FAILED", new TypeError("LOAD FAILED"), true],
    ["fetch failed, blanks around", new TypeError("  Fetch Failed  "), true],
    ["Network request failed", new TypeError("Network request failed"), true],
    ["NetworkError when attempting...", new TypeError("NetworkError when attempting to fetch resource."), true],
    ["a cause two deep", new Error("sync failed", { cause: new Error("fetch", { cause: withCode("ECONNRESET") }) }), true],
    ["the 20 s read time-out", timeout, true],
    ["a type error of the interface", new TypeError("Cannot read properties of undefined (reading 'id')"), false],
    ["a text that is no error", "Failed to fetch", false],
    ["a plain object", { code: "ECONNREFUSED", message: "Failed to fetch" }, false],
    ["a message that only contains the words", new Error("upload: failed to fetch"), false],
  ])("%s → %s", (_name, error, expected) => {
    expect(isNetworkFailure(error)).toBe(expected);
  });

  it("ends on a cause cycle", () => {
    const a = new Error("a");
    const b = new Error("b", { cause: a });
    (a as { cause?: unknown }).cause = b;
    expect(isNetworkFailure(a)).toBe(false);
  });
});

describe("ConnectivityMonitor", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let monitor: ConnectivityMonitor;
  let events: EventTarget;

  beforeEach(() => {
    vi.useFakeTimers();
    info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    events = new EventTarget();
    monitor = new ConnectivityMonitor(events);
  });
  afterEach(() => {
    monitor.dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const lines = () => info.mock.calls.map((c: unknown[]) => c[0]);

  it("without a probe markUnreachable changes nothing", () => {
    const seen: boolean[] = [];
    monitor.subscribe((v) => seen.push(v));
    monitor.markUnreachable();
    expect(monitor.isOffline()).toBe(false);
    expect(seen).toEqual([]);
    expect(lines()).toEqual([]);
  });

  it("a probe that succeeds and then fails 3 s later leaves it offline with its line", async () => {
    const probe = vi.fn<() => Promise<boolean>>().mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    monitor.registerProbe(probe);
    monitor.markUnreachable();
    const confirming = monitor.confirm();
    await vi.advanceTimersByTimeAsync(CONFIRM_DELAY_MS - 1);
    expect(probe).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await confirming;
    expect(probe).toHaveBeenCalledTimes(2);
    expect(monitor.isOffline()).toBe(true);
    expect(lines()).toEqual([DOWN, STAYING]);
  });

  it("re-probes every 15 s while offline and stops once reachable", async () => {
    let answers = [false, true, true];
    const probe = vi.fn(async () => answers.shift() ?? true);
    const seen: boolean[] = [];
    monitor.subscribe((v) => seen.push(v));
    monitor.registerProbe(probe);
    monitor.markUnreachable();
    await vi.advanceTimersByTimeAsync(REPROBE_INTERVAL_MS - 1);
    expect(probe).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(monitor.isOffline()).toBe(true);
    await vi.advanceTimersByTimeAsync(REPROBE_INTERVAL_MS);
    expect(probe).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(CONFIRM_DELAY_MS);
    expect(probe).toHaveBeenCalledTimes(3);
    expect(monitor.isOffline()).toBe(false);
    expect(seen).toEqual([false, true]);
    expect(lines()).toEqual([DOWN, UP]);
    answers = [];
    await vi.advanceTimersByTimeAsync(REPROBE_INTERVAL_MS * 4);
    expect(probe).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("runs one confirmation at a time, on the online event too, and a throwing probe clears its flag", async () => {
    let release: (v: boolean) => void = () => undefined;
    const probe = vi.fn(() => new Promise<boolean>((r) => (release = r)));
    monitor.registerProbe(probe);
    monitor.markUnreachable();
    events.dispatchEvent(new Event("online"));
    events.dispatchEvent(new Event("online"));
    void monitor.confirm();
    expect(probe).toHaveBeenCalledTimes(1);
    release(false);
    await vi.advanceTimersByTimeAsync(0);
    probe.mockImplementationOnce(() => Promise.reject(new Error("boom")));
    await monitor.confirm();
    expect(probe).toHaveBeenCalledTimes(2);
    probe.mockResolvedValue(true);
    const confirming = monitor.confirm();
    await vi.advanceTimersByTimeAsync(CONFIRM_DELAY_MS);
    await confirming;
    expect(monitor.isOffline()).toBe(false);
  });

  it("a listener that throws does not stop the others", () => {
    monitor.registerProbe(async () => true);
    const seen: boolean[] = [];
    monitor.subscribe(() => {
      throw new Error("bad listener");
    });
    const stop = monitor.subscribe((v) => seen.push(v));
    monitor.markUnreachable();
    monitor.markReachable();
    stop();
    monitor.markUnreachable();
    expect(seen).toEqual([false, true]);
  });

  it("registering a probe while offline starts the timer", async () => {
    monitor.registerProbe(async () => false);
    monitor.markUnreachable();
    const second = vi.fn(async () => true);
    monitor.registerProbe(second);
    await vi.advanceTimersByTimeAsync(REPROBE_INTERVAL_MS + CONFIRM_DELAY_MS);
    expect(second).toHaveBeenCalledTimes(2);
    expect(monitor.isOffline()).toBe(false);
  });
});

describe("onlineFirst", () => {
  let monitor: ConnectivityMonitor;
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    monitor = new ConnectivityMonitor(undefined);
    monitor.registerProbe(async () => false);
  });
  afterEach(() => {
    monitor.dispose();
    vi.restoreAllMocks();
  });

  it("offline with a fallback never touches the network", async () => {
    monitor.markUnreachable();
    const online = vi.fn(async () => "online");
    expect(await onlineFirst(online, () => "local", monitor)).toBe("local");
    expect(online).not.toHaveBeenCalled();
  });

  it("a network failure marks the server unreachable and falls back", async () => {
    expect(await onlineFirst(() => Promise.reject(new TypeError("Failed to fetch")), () => "local", monitor)).toBe("local");
    expect(monitor.isOffline()).toBe(true);
  });

  it("without a fallback the network failure passes on; other failures always pass on", async () => {
    await expect(onlineFirst(() => Promise.reject(withCode("ECONNREFUSED")), undefined, monitor)).rejects.toThrow("x");
    expect(monitor.isOffline()).toBe(true);
    monitor.markReachable();
    await expect(onlineFirst(() => Promise.reject(new Error("422 invalid")), () => "local", monitor)).rejects.toThrow("422 invalid");
    expect(monitor.isOffline()).toBe(false);
  });
});

describe("healthCheck", () => {
  let server: Server | undefined;
  afterEach(() => {
    server?.close();
    server = undefined;
    vi.restoreAllMocks();
  });

  it("asks server URL + /healthcheck, no-cors and uncached, and reads any answer as reachable", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("oops", { status: 500 }));
    const monitor = new ConnectivityMonitor(undefined);
    monitor.registerProbe(async () => false);
    monitor.markUnreachable();
    expect(await healthCheck(3000, true, monitor)).toBe(true);
    expect(monitor.isOffline()).toBe(false);
    const [url, init] = fetchSpy.mock.calls[0] as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4174/healthcheck");
    expect(init).toMatchObject({ method: "GET", mode: "no-cors", cache: "no-store" });
    monitor.dispose();
  });

  it("a 500 from a real server on loopback is reachable; a refused connection is not, and reports", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    server = createServer((_req, res) => {
      res.statusCode = 500;
      res.end("down for maintenance");
    });
    await new Promise<void>((r) => server!.listen(0, "127.0.0.1", r));
    const port = (server.address() as AddressInfo).port;
    const realFetch = globalThis.fetch;
    const seen: string[] = [];
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      seen.push(String(input));
      return realFetch(String(input).replace("127.0.0.1:4174", `127.0.0.1:${port}`), init);
    });
    const monitor = new ConnectivityMonitor(undefined);
    monitor.registerProbe(async () => false);
    expect(await healthCheck(3000, true, monitor)).toBe(true);
    // Node 18 keeps the idle keep-alive connection open after close(): end it too.
    await new Promise((r) => {
      server!.close(r);
      server!.closeAllConnections();
    });
    expect(await healthCheck(3000, false, monitor)).toBe(false);
    expect(monitor.isOffline()).toBe(false);
    expect(await healthCheck(3000, true, monitor)).toBe(false);
    expect(monitor.isOffline()).toBe(true);
    expect(seen).toHaveLength(3);
    monitor.dispose();
  });

  it("gives up after its time-out", async () => {
    vi.useFakeTimers();
    vi.spyOn(globalThis, "fetch").mockImplementation(
      (_input, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const monitor = new ConnectivityMonitor(undefined);
    const result = healthCheck(2000, false, monitor);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await result).toBe(false);
    vi.useRealTimers();
    monitor.dispose();
  });
});

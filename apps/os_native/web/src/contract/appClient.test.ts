import { afterEach, describe, expect, it, vi } from "vitest";

import { ConnectivityMonitor } from "../core/connectivity";
import { createAppClient } from "./appClient";
import { fixtureContract } from "./testing/fixtureContract";

describe("the window's client", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("calls under the build settings' API base and marks the server unreachable when a read runs out of time", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const urls: string[] = [];
    const monitor = new ConnectivityMonitor(undefined);
    monitor.registerProbe(async () => false);
    const client = createAppClient({
      contract: fixtureContract,
      getToken: () => "t",
      monitor,
      fetch: (url, init) => {
        urls.push(url);
        return new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(init.signal?.reason)));
      },
    });
    const call = client.pos.getNextProductCode().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await call).toBe("Failed to fetch: no response from the server within 20 s");
    expect(urls).toEqual([`${import.meta.env.PUBLIC_SERVER_URL}/api/pos/products/next-code`]);
    expect(monitor.isOffline()).toBe(true);
    monitor.markReachable();
  });
});

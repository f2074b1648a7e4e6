import { describe, expect, it } from "vitest";

import { ContractError } from "../contract/errors";
import { ConnectivityMonitor } from "../core/connectivity";
import { createQueryClient, dropMenu, isUnauthorized } from "./queryClient";

function monitor(): ConnectivityMonitor {
  const m = new ConnectivityMonitor(undefined);
  m.registerProbe(async () => false);
  return m;
}

describe("the query cache", () => {
  it.each<[string, () => unknown, number, boolean]>([
    ["HTTP 500", () => new ContractError({ code: "INTERNAL_SERVER_ERROR", status: 500, message: "boom", defined: false }), 4, false],
    ["HTTP 401", () => new ContractError({ code: "UNAUTHORIZED", status: 401, message: "no", defined: false }), 1, false],
    ["Failed to fetch", () => new TypeError("Failed to fetch"), 1, true],
  ])("a read failing with %s makes its attempts (and marks offline: %s)", async (_name, fail, attempts, offline) => {
    const m = monitor();
    const client = createQueryClient(m);
    client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 0 } });
    let calls = 0;
    await expect(
      client.fetchQuery({
        queryKey: [["pos", "listInvoices"], { type: "query", input: {} }],
        queryFn: async () => {
          calls += 1;
          throw fail();
        },
      }),
    ).rejects.toBeDefined();
    expect(calls).toBe(attempts);
    expect(m.isOffline()).toBe(offline);
    m.dispose();
  });

  it("reads run while the browser says it is offline", async () => {
    const { onlineManager } = await import("@tanstack/react-query");
    onlineManager.setOnline(false);
    try {
      const client = createQueryClient(monitor());
      await expect(client.fetchQuery({ queryKey: ["x"], queryFn: async () => 7 })).resolves.toBe(7);
    } finally {
      onlineManager.setOnline(true);
    }
  });

  it('dropping [["menu","getMenuItems"]] leaves the other keys', () => {
    const client = createQueryClient(monitor());
    const keys = [
      [["menu", "getMenuItems"], { type: "query", input: {} }],
      [["menu", "getMenuItems"], { type: "query", input: { organizationId: "o1" } }, "u1"],
      [["menu", "other"], { type: "query", input: {} }],
      [["features", "checkRouteAccess"], { type: "query", input: { routePath: "/" } }],
    ];
    for (const key of keys) {
      client.setQueryData(key, 1);
    }
    dropMenu(client);
    expect(client.getQueryCache().getAll().map((q) => q.queryKey)).toEqual(keys.slice(2));
  });

  it.each<[unknown, boolean]>([
    [{ status: 401 }, true],
    [{ cause: { status: 401 } }, true],
    [{ code: 401 }, true],
    [{ code: "UNAUTHORIZED" }, true],
    [new Error("Missing user session, sign in"), true],
    [{ status: 403 }, false],
    [new Error("Failed to fetch"), false],
    ["401", false],
  ])("unauthorised %j: %s", (error, expected) => {
    expect(isUnauthorized(error)).toBe(expected);
  });
});

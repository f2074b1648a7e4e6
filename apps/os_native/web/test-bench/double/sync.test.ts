// The double's row-set endpoint over real HTTP on loopback.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { programDouble } from "./program";
import type { BackendDouble } from "./server";
import { SYNC_SHAPES } from "./sync";

describe("the double's /sync/ endpoint", () => {
  let double: BackendDouble<unknown>;
  let origin: string;
  beforeAll(async () => {
    double = programDouble("test");
    origin = await double.listen();
  });
  afterAll(() => double.close());

  const get = async (path: string, token: string | null = "test-owner-token") => {
    const response = await fetch(`${origin}/api/sync/${path}`, { headers: token ? { authorization: `Bearer ${token}` } : {} });
    return { status: response.status, body: (await response.json()) as { rows?: { id: string; display_id?: string }[]; message?: string } };
  };

  it("answers every shape of the table with its row set, and refuses what the protocol does not know", async () => {
    for (const shape of SYNC_SHAPES) {
      const { status, body } = await get(`${shape}?_v=2`);
      expect([shape, status, Array.isArray(body.rows)]).toEqual([shape, 200, true]);
    }
    expect((await get("products?_v=2")).body.rows?.map((r) => r.id)).toEqual(["prod-1", "prod-2", "prod-3"]);
    expect((await get("products")).status).toBe(400);
    expect((await get("products?_v=1")).status).toBe(400);
    expect((await get("tokens?_v=2")).status).toBe(404);
    expect((await get("products?_v=2", null)).status).toBe(401);
    expect((await get("products?_v=2", "forged")).status).toBe(401);
    expect(double.calls("sync/products").length).toBe(6);
  });

  it("narrows the check-in shapes to one display", async () => {
    const store = double.storeOf("org-test");
    store.collection("checkin-tickets").set("t1", { id: "t1", display_id: "7" });
    store.collection("checkin-tickets").set("t2", { id: "t2", display_id: "8" });
    expect((await get("checkin-tickets?displayId=7&_v=2")).body.rows?.map((r) => r.id)).toEqual(["t1"]);
    expect((await get("checkin-tickets?_v=2")).body.rows?.map((r) => r.id)).toEqual(["t1", "t2"]);
  });
});

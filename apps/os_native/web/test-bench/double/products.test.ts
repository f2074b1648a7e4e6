// The double's products through the real client: codes from the highest in use, prices rounded half up
// to two decimals, an import that creates and updates by code and refuses rows on their own, and the
// 500-row limit of one call.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { roundedPrice } from "./handlers/products";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the products in the double", () => {
  const bench = doubleForTests();

  const pos = () => (createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-catalog-token", getLocale: () => "en" }) as unknown as { pos: Procs }).pos;

  it.each([
    [1.005, "1.01"],
    [2.675, "2.68"],
    ["12.5", "12.50"],
    [0, "0.00"],
    [1200.004, "1200.00"],
  ])("rounds %j to %j", (price, text) => {
    expect(roundedPrice(price)).toBe(text);
  });

  it("gives the next code after the highest, keeps a chosen code and refuses it twice", async () => {
    const api = pos();
    expect(await api.getNextProductCode!({})).toEqual({ code: 4 });
    const made = await api.createProduct!({ type: "physical", name: "Sok", price: "99.995" });
    expect(made).toMatchObject({ code: 4, price: "100.00", type: "physical" });
    await api.createProduct!({ type: "service", name: "Rad", price: 10, code: 40 });
    expect(await api.getNextProductCode!({})).toEqual({ code: 41 });
    await expect(api.createProduct!({ type: "service", name: "Opet", price: 1, code: 40 })).rejects.toThrow("Code 40 is already used");
    const found = await api.listProducts!({ search: "8600000000011", page: 1, pageSize: 20 });
    expect((found.data as { name: string }[]).map((p) => p.name)).toEqual(["Kafa espreso"]);
  });

  it("imports by code: created, updated and a row of an unknown type refused on its own", async () => {
    const api = pos();
    const answer = await api.importProducts!({
      rows: [
        { code: 1, name: "Kafa duga", price: 180 },
        { code: 70, name: "Čaj", price: 1.005, fiscalTax: "Ђ" },
        { code: 71, name: "Čudo", price: 1, type: "bundle" },
      ],
    });
    expect(answer).toEqual({ created: 1, updated: 1, errors: [{ code: 71, message: 'Unknown type "bundle"' }] });
    const list = await api.listProducts!({ page: 1, pageSize: 100 });
    expect((list.data as { code: number; name: string; price: string }[]).map((p) => [p.code, p.name, p.price])).toEqual([
      [1, "Kafa duga", "180.00"],
      [2, "Hleb beli", "150.00"],
      [3, "Voda 0,5 l", "150.00"],
      [70, "Čaj", "1.01"],
    ]);
  });

  it("takes 500 rows in one call and refuses 501", async () => {
    const api = pos();
    const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ code: 100 + i, name: `P${i}`, price: 1 }));
    expect((await api.importProducts!({ rows: rows(500) })).created).toBe(500);
    const refused = await api.importProducts!({ rows: rows(501) }).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ContractError);
    expect((refused as ContractError).status).toBe(422);
  });
});

// The double's organisation page procedures through the real client: the update's absent and null
// fields, clearing data refused as the service refuses it, and the logo route behind the bearer.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

describe("the organisation page's procedures in the double", () => {
  const bench = doubleForTests();

  const client = (token = "test-owner-token") => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => token, getLocale: () => "en" }) as unknown as {
    organizations: Record<string, (input: unknown) => Promise<Record<string, unknown>>>;
  };
  const refusal = async (promise: Promise<unknown>) => {
    try {
      await promise;
    } catch (error) {
      if (error instanceof ContractError) return error.status;
    }
    return "accepted";
  };
  const setClearable = (body: unknown) => fetch(`${bench.origin}/__double/clear-data`, { method: "POST", body: JSON.stringify(body) });

  it("keeps an absent field and clears a null one", async () => {
    await client().organizations.updateCurrent!({ city: "Novi Sad", street: "Bulevar 1" });
    const out = await client().organizations.updateCurrent!({ city: null });
    expect([out.city, out.street, out.name]).toEqual([null, "Bulevar 1", "Test d.o.o."]);
    expect(bench.double.problems).toEqual([]);
  });

  it("refuses clearing data to a non-owner, without the exact name, and while fiscal records block it", async () => {
    await expect(refusal(client("test-admin-token").organizations.clearData!({ confirmName: "Test d.o.o." }))).resolves.toBe(403);
    await expect(refusal(client().organizations.clearData!({ confirmName: "Test d.o.o " }))).resolves.toBe(400);
    await setClearable({ fiscalizedInvoices: 2 });
    // A forged call with the override from an owner without platform rights.
    await expect(refusal(client().organizations.clearData!({ confirmName: "Test d.o.o.", includeFiscalRecords: true }))).resolves.toBe(409);
    await setClearable({ platformManager: true });
    const done = await client().organizations.clearData!({ confirmName: "Test d.o.o.", includeFiscalRecords: true });
    expect(done.deleted).toEqual({ pos_invoice: 5, pos_product: 5, business_partner: 2, activity_log: 4 });
    expect(bench.double.problems).toEqual([]);
  });

  it("stores an uploaded logo and serves it only with the bearer", async () => {
    const form = new FormData();
    form.append("file", new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }), "logo.png");
    const up = await fetch(`${bench.origin}/api/organizations/logo`, { method: "POST", body: form, headers: { authorization: "Bearer test-owner-token" } });
    const { logoUrl } = (await up.json()) as { logoUrl: string };
    expect((await fetch(logoUrl)).status).toBe(401);
    const image = await fetch(logoUrl, { headers: { authorization: "Bearer test-owner-token" } });
    expect([image.status, image.headers.get("content-type"), [...new Uint8Array(await image.arrayBuffer())]]).toEqual([200, "image/png", [137, 80, 78, 71]]);
    expect((await client().organizations.getCurrent!({})).logo).toBe(logoUrl);
  });
});

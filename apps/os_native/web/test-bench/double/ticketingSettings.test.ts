// The double's ticketing settings through the real client: the secret rule of the embed kit, the
// card gateway and the fiscal provider, and the designer's reference image from upload to delete.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

type Client = ReturnType<typeof createClient<NonNullable<(typeof programContract)["_types"]>>>;
const TOKEN = "test-ticketsettings-token";

describe("the double's ticketing settings", () => {
  let double: BackendDouble<unknown>;
  let client: Client;
  let origin: string;

  beforeAll(async () => {
    double = programDouble("test");
    origin = await double.listen();
    client = createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => TOKEN, getLocale: () => "en" });
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  it.each([
    ["omitted", undefined, true],
    ["sent back masked", "••••1234", true],
    ["cleared", null, false],
  ])("keeps the session secret when %s", async (_case, sent, kept) => {
    await client.settings.updateSdkSettings({ siteKey: "pk", allowedOrigins: [], sessionSecret: "secret-1234" });
    const answer = await client.settings.updateSdkSettings({ siteKey: "pk2", ...(sent === undefined ? {} : { sessionSecret: sent }) });
    expect(answer).toMatchObject({ siteKey: "pk2", hasSessionSecret: kept, sessionSecretMasked: kept ? "••••1234" : null });
    expect(JSON.stringify(answer)).not.toContain("secret-1234");
  });

  it("answers the gateway's and provider's secrets masked and judges the provider's address", async () => {
    const msu = await client.settings.updateMsuSettings({ merchant: "M1", merchantPassword: "pass-9876", secretKey: null });
    expect(msu).toMatchObject({ merchant: "M1", hasMerchantPassword: true, merchantPasswordMasked: "••••9876", hasSecretKey: false });
    const badi = await client.settings.updateBadiSettings({ enabled: true, baseUrl: "192.168.1.20:8080", authToken: "tok-0001", ticketSku: 101 });
    expect(badi).toMatchObject({ enabled: true, isLocalApi: true, hasAuthToken: true, authTokenMasked: "••••0001", ticketSku: 101 });
    expect((await client.settings.updateBadiSettings({ baseUrl: "https://api.badi.example.com" })).isLocalApi).toBe(false);
  });

  it("stores an uploaded reference image, serves it from a signed address without a bearer and deletes it", async () => {
    const body = new FormData();
    body.append("file", new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }), "mock.png");
    const upload = await fetch(`${origin}/api/settings/ticket-print/reference-image`, { method: "POST", body, headers: { authorization: `Bearer ${TOKEN}` } });
    const { fileId } = (await upload.json()) as { fileId: string; imageUrl: string };
    expect(upload.status).toBe(200);
    const { url } = await client.storage.getDownloadUrl({ fileId });
    const image = await fetch(url.replace("localhost", "127.0.0.1"));
    expect(image.headers.get("content-type")).toBe("image/png");
    expect(new Uint8Array(await image.arrayBuffer())).toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(await client.storage.delete({ fileId })).toEqual({ success: true, fileId });
    await expect(client.storage.getDownloadUrl({ fileId })).rejects.toBeTruthy();

    const refused = new FormData();
    refused.append("file", new Blob(["<svg/>"], { type: "image/svg+xml" }), "x.svg");
    expect((await fetch(`${origin}/api/settings/ticket-print/reference-image`, { method: "POST", body: refused, headers: { authorization: `Bearer ${TOKEN}` } })).status).toBe(400);
  });
});

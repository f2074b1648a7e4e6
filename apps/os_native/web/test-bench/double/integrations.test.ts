// The double's API keys, file storage and category tree through the real client.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

type Client = ReturnType<typeof createClient<NonNullable<(typeof programContract)["_types"]>>>;

describe("the double's integration settings", () => {
  let double: BackendDouble<unknown>;
  let owner: Client;
  let admin: Client;

  beforeAll(async () => {
    double = programDouble("test");
    const origin = await double.listen();
    const as = (token: string) => createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => token, getLocale: () => "en" });
    owner = as("test-connect-token");
    admin = as("test-connect-admin-token");
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  it("answers a new key whole once, then only its prefix; admins read but neither create nor revoke", async () => {
    const made = await owner.settings.createApiKey({ name: "Shop", expiresInDays: 30 });
    expect(made.key).toMatch(/^tk_[0-9a-f]{48}$/);
    expect(made.key.startsWith(made.keyPrefix)).toBe(true);
    expect(made.expiresAt!.getTime() - made.createdAt.getTime()).toBe(30 * 86_400_000);
    expect(made.createdBy).toEqual({ id: "user-connect", name: "Vesna Veza", email: "connect@test.torvik.local" });
    const listed = await admin.settings.listApiKeys({});
    expect(listed.items.map((k) => k.name)).toEqual(["Shop"]);
    expect(JSON.stringify(listed)).not.toContain(made.key);
    await expect(admin.settings.createApiKey({ name: "Mine", expiresInDays: null })).rejects.toMatchObject({ code: "FORBIDDEN" });
    await expect(admin.settings.revokeApiKey({ id: made.id })).rejects.toMatchObject({ code: "FORBIDDEN" });
    expect((await owner.settings.revokeApiKey({ id: made.id })).revokedAt).toBeInstanceOf(Date);
    await expect(owner.settings.revokeApiKey({ id: "apikey-none" })).rejects.toMatchObject({ code: "NOT_FOUND", message: "API key not found." });
  });

  it("keeps the storage access key pair without answering it, and makes the bucket once", async () => {
    expect(await owner.settings.getStorageSettings({})).toMatchObject({ configured: false, canAutoProvision: true, provider: null });
    const saved = await owner.settings.updateStorageSettings({ provider: "local", basePath: "./files", maxStorageBytes: 2_097_152, accessKeyId: "AKIA-SECRET", secretAccessKey: "very-secret" });
    expect(saved).toMatchObject({ provider: "local", basePath: "./files", maxStorageBytes: 2_097_152, configured: true });
    expect(JSON.stringify(saved)).not.toMatch(/AKIA-SECRET|very-secret/);
    await expect(owner.settings.updateStorageSettings({ provider: "s3", bucket: null })).rejects.toMatchObject({ message: "A bucket is required for S3 storage." });
    const made = await owner.settings.provisionOrganizationStorage({});
    expect(made).toMatchObject({ provider: "s3", bucket: "torvik-org-connect", configured: true });
    expect(await owner.settings.provisionOrganizationStorage({})).toEqual(made);
  });

  it("lists categories in tree order with depth and path, refuses a fourth level, and moves a deleted term's children up", async () => {
    const top = await owner.taxonomy.createTerm({ scope: "category", name: "Troškovi" });
    const mid = await owner.taxonomy.createTerm({ scope: "category", name: "Komunalije", parentId: top.id });
    const leaf = await owner.taxonomy.createTerm({ scope: "category", name: "Struja", parentId: mid.id, archived: true });
    expect(leaf).toMatchObject({ depth: 2, path: "Troškovi / Komunalije / Struja" });
    await expect(owner.taxonomy.createTerm({ scope: "category", name: "Dnevna", parentId: leaf.id })).rejects.toMatchObject({ message: "Categories can be nested at most three levels deep." });
    await expect(owner.taxonomy.updateTerm({ id: top.id, parentId: leaf.id })).rejects.toMatchObject({ message: "A category cannot be placed under itself or one of its own subcategories." });
    const other = await owner.taxonomy.createTerm({ scope: "category", name: "Ostalo" });
    await expect(owner.taxonomy.updateTerm({ id: mid.id, parentId: (await owner.taxonomy.createTerm({ scope: "category", name: "Pod", parentId: other.id })).id })).rejects.toMatchObject({
      message: "Categories can be nested at most three levels deep.",
    });
    const all = await owner.taxonomy.listTerms({ scope: "category", includeArchived: true, pageSize: 500 });
    expect(all.data.map((t) => [t.name, t.depth])).toEqual([
      ["Hrana", 0],
      ["Ostalo", 0],
      ["Pod", 1],
      ["Piće", 0],
      ["Troškovi", 0],
      ["Komunalije", 1],
      ["Struja", 2],
      ["Usluge", 0],
    ]);
    expect((await owner.taxonomy.listTerms({ scope: "category" })).data.map((t) => t.name)).not.toContain("Struja");
    expect(await owner.taxonomy.deleteTerm({ id: mid.id })).toMatchObject({ reparentedChildren: 1 });
    const after = await owner.taxonomy.listTerms({ scope: "category", includeArchived: true, search: "struja" });
    expect(after.data.map((t) => [t.path, t.depth])).toEqual([["Troškovi / Struja", 1]]);
  });

  it("keeps the mail key write-only and tells whether the built-in checkout template is in use", async () => {
    const saved = await owner.settings.updateMailgunSettings({ domain: "mg.veza.rs", fromEmail: "prodaja@veza.rs", apiKey: "key-abcd1234" });
    expect(saved).toMatchObject({ hasApiKey: true, apiKeyMasked: "••••1234", usesDefaultCheckoutTemplate: true });
    expect(JSON.stringify(await owner.settings.getMailgunSettings({}))).not.toContain("key-abcd1234");
    expect(await owner.settings.updateMailgunSettings({ checkoutEmailSubject: "Hvala" })).toMatchObject({ hasApiKey: true, usesDefaultCheckoutTemplate: false });
  });

  it("makes the webhook secret on the first card gateway save, renews it on request, and keeps the secrets write-only", async () => {
    expect((await owner.payments.getIntesaSettings({})).webhookSecret).toBeNull();
    await expect(owner.payments.updateIntesaSettings({ enabled: true, clientId: "13IN001234" })).rejects.toMatchObject({ message: "Enter the merchant ID and store key before enabling card payments." });
    const first = await owner.payments.updateIntesaSettings({ enabled: true, clientId: "13IN001234", storeKey: "store-5678", apiPassword: "pass-word" });
    expect(first).toMatchObject({ hasStoreKey: true, storeKeyMasked: "••••5678", hasApiPassword: true, effectiveGateUrl: "https://testsecurepay.eway2pay.com/fim/est3Dgate" });
    expect(first.webhookSecret).toMatch(/^whsec_[0-9a-f]{48}$/);
    expect(JSON.stringify(first)).not.toMatch(/store-5678|pass-word/);
    const again = await owner.payments.updateIntesaSettings({ environment: "production", storeKey: "••••5678" });
    expect(again).toMatchObject({ webhookSecret: first.webhookSecret, hasStoreKey: true, effectiveGateUrl: "https://bib.eway2pay.com/fim/est3Dgate" });
    const rotated = await owner.payments.rotateIntesaWebhookSecret({});
    expect(rotated.webhookSecret).not.toBe(first.webhookSecret);
    expect(await owner.payments.updateIntesaSettings({ enabled: false, storeKey: null })).toMatchObject({ hasStoreKey: false, storeKeyMasked: null });
  });
});

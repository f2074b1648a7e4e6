// The double's e-invoicing and fiscalization settings secrets through the real client: answered only
// as has-flags and masked texts.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

describe("the double's settings secrets", () => {
  let double: BackendDouble<unknown>;
  let client: ReturnType<typeof createClient<NonNullable<(typeof programContract)["_types"]>>>;

  beforeAll(async () => {
    double = programDouble("test");
    const origin = await double.listen();
    client = createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => "test-fiscal-token", getLocale: () => "en" });
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  it("keeps the SEF key write-only: kept when omitted or sent masked, cleared by null", async () => {
    const saved = await client.settings.updateEfakturaSettings({ baseUrl: "https://efaktura.mfin.gov.rs", apiKey: "secret-1234" });
    expect(saved).toEqual({ baseUrl: "https://efaktura.mfin.gov.rs", hasApiKey: true, apiKeyMasked: "••••1234" });
    expect(JSON.stringify(await client.settings.getEfakturaSettings({}))).not.toContain("secret-1234");
    expect(await client.settings.updateEfakturaSettings({ baseUrl: null, apiKey: "••••1234" })).toMatchObject({ hasApiKey: true });
    expect(await client.settings.updateEfakturaSettings({ baseUrl: null })).toMatchObject({ hasApiKey: true });
    expect(await client.settings.updateEfakturaSettings({ baseUrl: null, apiKey: null })).toMatchObject({ hasApiKey: false, apiKeyMasked: null });
  });

  it("answers a certificate upload with masks only, and forgets it when cleared", async () => {
    const saved = await client.settings.updateFiscalizationSettings({ sdcType: "v-sdc", certificateBase64: "AAEC", certificateFileName: "cert.p12", certificatePassword: "pw-777", certificatePak: "PAK-777" });
    expect(saved).toMatchObject({ hasCertificate: true, certificateFileName: "cert.p12", endpointFromCertificate: true });
    expect(JSON.stringify(saved)).not.toMatch(/pw-777|PAK-777|AAEC/);
    expect(await client.settings.updateFiscalizationSettings({ clearCertificate: true })).toMatchObject({ hasCertificate: false, certificatePasswordMasked: null, certificatePakMasked: null });
  });

  it("queues a SEF synchronisation as a job of the caller's organisation", async () => {
    const queued = await client.settings.syncSef({ dateFrom: "2026-03-01", dateTo: "2026-03-31" });
    expect(queued.accepted).toBe(true);
    expect(await client.jobs.getStatus({ jobId: queued.jobId })).toMatchObject({ state: "active" });
    expect(await client.pos.getEsirFiscalFormOptions({})).toEqual({ buyerIdentificationCodes: [], buyerOptionalFieldCodes: [] });
  });
});

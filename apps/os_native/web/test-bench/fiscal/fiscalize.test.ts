// A fiscalization over loopback: the real client against the double, the fake E-SDC behind a
// transport that forwards as the desktop program's SDC proxy does.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { createClient } from "../../src/contract/client";
import { outboxAnswers, registerCommitReplay } from "../../src/fiscal/keptAnswer";
import { OfflineOutbox } from "../../src/offline/outbox";
import { setLocalSessionScope } from "../../src/offline/scope";
import { freshDatabase } from "../../src/offline/testDatabase";
import { Fiscalizer, type FiscalApi, type FiscalizeMessages } from "../../src/fiscal/fiscalize";
import type { Notices } from "../../src/fiscal/jobs";
import { registerSdcTransport, resetRouteLog, type SdcTransport } from "../../src/fiscal/route";
import { translations } from "../../src/i18n/MessageProvider";
import type { Locale } from "../../src/i18n/locale";
import { commitCounts, FISCAL_JOB_MS, UNFISCALIZED_INVOICE_ID } from "../double/handlers/fiscal";
import { programContract, programDouble } from "../double/program";
import type { BackendDouble } from "../double/server";
import { createFakeEsdc, type FakeEsdc } from "../esdc/fakeEsdc";
import { forwardOverHttp } from "../fakeDesktop";

const MESSAGES: FiscalizeMessages = { loadingMessage: "L", successMessage: "S", failureMessage: "F", printReceiptOnSuccess: false };

describe("fiscalization over loopback", () => {
  let double: BackendDouble<unknown>;
  let device: FakeEsdc;
  let backend: string;
  let esdc: string;

  beforeAll(async () => {
    double = programDouble("test");
    device = createFakeEsdc();
    [backend, esdc] = await Promise.all([double.listen(), device.listen()]);
  });
  afterAll(async () => {
    await Promise.all([double.close(), device.close()]);
  });
  beforeEach(() => {
    double.reset();
    device.reset();
    device.card.pinVerified = true;
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    registerSdcTransport(null);
    resetRouteLog();
    vi.restoreAllMocks();
  });

  function till(locale: Locale, outbox?: OfflineOutbox) {
    const client = createClient(programContract, { baseUrl: `${backend}/api`, getToken: () => "test-owner-token", getLocale: () => locale });
    let configured: string | null = null;
    const transport: SdcTransport = {
      configure: async (endpoint) => {
        configured = endpoint;
      },
      request: async (args) => {
        if (configured === null) {
          throw new Error("SDC endpoint is not configured");
        }
        return (await forwardOverHttp(configured, args as unknown as Record<string, unknown>)) as Awaited<ReturnType<SdcTransport["request"]>>;
      },
    };
    registerSdcTransport(transport);
    const api: FiscalApi = {
      getSettings: () => client.settings.getFiscalizationSettings({}),
      prepareFiscalization: (input) => client.pos.prepareFiscalization(input),
      commitFiscalization: (input) => client.pos.commitFiscalization(input),
      fiscalizeInvoice: (input) => client.pos.fiscalizeInvoice(input),
      retryFiscalization: (input) => client.pos.retryFiscalization(input),
      getInvoice: (input) => client.pos.getInvoice(input),
      // Each read is two seconds later on the double's clock.
      getJob: async (jobId) => {
        const job = await client.jobs.getStatus({ jobId });
        double.clock.advance(2_000);
        return job;
      },
    };
    const seen: string[] = [];
    const notices: Notices = {
      loading: (text) => (seen.push(`loading ${text}`), 1),
      success: (text) => void seen.push(`success ${text}`),
      error: (text) => void seen.push(`error ${text}`),
      warning: (text) => void seen.push(`warning ${text}`),
      dismiss: () => undefined,
    };
    const fiscalizer = new Fiscalizer({
      api,
      transport: () => transport,
      locale: () => locale,
      notices,
      t: translations("pos", locale),
      refresh: () => undefined,
      wait: { intervalMs: 1, now: () => double.clock.nowMs() },
      ...(outbox ? { kept: outboxAnswers(outbox) } : {}),
    });
    if (outbox) {
      registerCommitReplay(outbox, (input) => client.pos.commitFiscalization(input));
    }
    return { client, fiscalizer, seen };
  }

  it.each([
    ["sr", "sr-Cyrl-RS", "ПФР број рачуна"],
    ["en", "en-US", "SDC invoice no"],
  ] as const)("under %s the desktop route signs on the device and commits once", async (locale, language, journalText) => {
    const { client, fiscalizer, seen } = till(locale);
    await client.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc });
    await expect(fiscalizer.fiscalize({ id: UNFISCALIZED_INVOICE_ID }, MESSAGES)).resolves.toBe(true);
    expect(device.log.map((r) => `${r.method} ${r.path} ${r.status}`)).toEqual(["POST /api/v3/invoices 200"]);
    const requestId = device.log[0]!.headers.requestid!;
    expect(requestId).toMatch(/^[0-9a-f]{32}$/);
    expect(device.log[0]!.headers["accept-language"]).toBe(language);
    const commits = double.calls("pos.commitFiscalization");
    expect(commits).toHaveLength(1);
    expect(commits[0]!.input).toMatchObject({ id: UNFISCALIZED_INVOICE_ID, requestId, response: { invoiceNumber: "TORVIK01-TORVIK01-1" } });
    expect(commitCounts(double.storeOf("org-test"))).toEqual({ [requestId]: 1 });
    const invoice = await client.pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID });
    expect(invoice).toMatchObject({ fiscalNumber: "TORVIK01-TORVIK01-1", fiscalStatus: "fiscalized", fiscalRequestId: requestId });
    expect(invoice.fiscalJournal).toContain(journalText);
    expect(invoice.fiscalQrCode).toMatch(/^data:image\/gif;base64,/);
    expect(seen).toEqual(["loading L", "success S"]);
    expect(double.calls("pos.fiscalizeInvoice")).toEqual([]);
  });

  it("records the device's refusal as the failure the server shows", async () => {
    const { client, fiscalizer, seen } = till("sr");
    device.card.pinVerified = false;
    await client.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc });
    await expect(fiscalizer.fiscalize({ id: UNFISCALIZED_INVOICE_ID }, MESSAGES)).resolves.toBe(false);
    expect(double.calls("pos.commitFiscalization")[0]!.input).toMatchObject({ error: { code: "SDC_HTTP_400", message: "Bad Request" } });
    expect(seen).toEqual(["loading L", "error Bad Request"]);
    await expect(client.pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).resolves.toMatchObject({ fiscalStatus: "failed" });
  });

  it("the server route polls its job to completion on the double's clock", async () => {
    const { client, fiscalizer, seen } = till("sr");
    await client.settings.updateFiscalizationSettings({ sdcType: "v-sdc", apiEndpoint: "https://vsdc.example" });
    double.clock.set("2026-03-01T10:00:00Z");
    await expect(fiscalizer.fiscalize({ id: UNFISCALIZED_INVOICE_ID }, MESSAGES)).resolves.toBe(true);
    expect(device.log).toEqual([]);
    expect(double.calls("pos.prepareFiscalization")).toEqual([]);
    // active at 0 s and 2 s, completed at 4 s.
    expect(double.calls("jobs.getStatus")).toHaveLength(FISCAL_JOB_MS / 2_000 + 1);
    expect(seen).toEqual(["loading L", "success S"]);
    await expect(client.pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).resolves.toMatchObject({ fiscalStatus: "fiscalized" });
  });

  it("keeps a signed answer whose commit met a server failure, and the drain commits it once", async () => {
    freshDatabase();
    setLocalSessionScope("org-test", "user-owner");
    const outbox = new OfflineOutbox();
    const { client, fiscalizer } = till("sr", outbox);
    await client.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc });
    double.addFault({ proc: "pos.commitFiscalization", times: 1, status: 502 });
    await expect(fiscalizer.fiscalize({ id: UNFISCALIZED_INVOICE_ID }, MESSAGES)).rejects.toMatchObject({ key: "invoices.commitKept" });
    expect(await outbox.countForOrg("org-test")).toBe(1);
    await outbox.drain();
    expect(await outbox.countForOrg("org-test")).toBe(0);
    const requestId = device.log[0]!.headers.requestid!;
    expect(device.log).toHaveLength(1);
    expect(commitCounts(double.storeOf("org-test"))).toEqual({ [requestId]: 1 });
    await expect(client.pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).resolves.toMatchObject({ fiscalStatus: "fiscalized", fiscalRequestId: requestId });
    setLocalSessionScope(null, null);
  });
});

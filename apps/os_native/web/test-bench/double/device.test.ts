// The double's device status, PIN, offline context, offline upload and heartbeat through the real client().
import { describe, expect, it } from "vitest";

import { doubleForTests, programClient } from "./testDouble";

describe("the double's device and till procedures", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin);

  it("answers the status the till reported, and the PIN result the device gave", async () => {
    expect(await client().pos.getSdcStatus({})).toMatchObject({ reachable: false });
    await client().pos.ingestSdcStatus({ status: { cardConnected: true, isPinRequired: true, uid: "TORVIK01" } });
    expect(await client().pos.getSdcStatus({})).toMatchObject({ reachable: true, status: { cardConnected: true, isPinRequired: true } });
    expect(await client().pos.ingestSdcPinResult({ result: { Success: false, Message: "2100" } })).toMatchObject({ success: false, code: "2100" });
    const ok = await client().pos.ingestSdcPinResult({ result: { Success: true, Message: "0100" }, status: { cardConnected: true, isPinRequired: false, uid: "TORVIK01" } });
    expect(ok).toMatchObject({ success: true, code: "0100", status: { isPinRequired: false, uid: "TORVIK01" } });
    expect(await client().pos.getSdcStatus({})).toMatchObject({ status: { isPinRequired: false } });
  });

  it("gives the offline context of the active organisation, offline-capable with an E-SDC", async () => {
    expect(await client().pos.getOfflineFiscalContext({})).toMatchObject({ organizationId: "org-test", effectiveSdcType: "e-sdc", offlineFiscalCapable: true });
    await client().settings.updateFiscalizationSettings({ sdcType: "v-sdc" });
    expect(await client().pos.getOfflineFiscalContext({})).toMatchObject({ effectiveSdcType: "v-sdc", offlineFiscalCapable: false });
  });

  it("creates one invoice per requestId and answers a repeat as a duplicate", async () => {
    const sale = { requestId: "offline-1", organizationId: "org-test", request: { items: [] }, response: { invoiceNumber: "A-B-1" }, createdAt: "2026-12-28T10:00:00.000Z", userId: null };
    const [first] = (await client().pos.syncOfflineSales({ sales: [sale] })).results;
    expect(first).toMatchObject({ requestId: "offline-1", status: "created" });
    const [again] = (await client().pos.syncOfflineSales({ sales: [sale] })).results;
    expect(again).toEqual({ requestId: "offline-1", status: "duplicate", invoiceId: first!.invoiceId });
  });

  it("answers a heartbeat with the till's clock skew", async () => {
    const now = Date.now();
    const answer = await client().telemetry.recordHeartbeat({
      installId: "install-0001",
      appVersion: "0.5.34",
      platform: "linux",
      arch: "x86_64",
      clientTime: new Date(now + 60_000).toISOString(),
      sync: { lastSuccessAt: null, failingTasks: [] },
      outbox: { pending: 0, pendingSales: 0, maxSaleAttempts: 0, oldestPendingSaleAt: null, lastSaleError: null },
      fiscalDevice: null,
      errors: { sinceStart: 0, lastMessage: null },
      lastCrash: null,
    });
    expect(answer.clockSkewMs).toBeGreaterThan(50_000);
  });
});

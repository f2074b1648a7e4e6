import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { OfflineInvoiceResult } from "../bridge/commands";
import { OfflineOutbox } from "../offline/outbox";
import { setLocalSessionScope } from "../offline/scope";
import { freshDatabase } from "../offline/testDatabase";
import type { PosContext } from "./offlineContext";
import {
  buildSaleRequest,
  offlineSale,
  signOffline,
  spreadDiscount,
  uploadHandler,
  VSDC_REFUSED,
  type InvoiceData,
  type OfflineSaleItem,
  type SyncResult,
} from "./offlineSale";

const CONTEXT: PosContext = { organizationId: "org-A", userId: "user-1", cashier: "Ana", companyId: null, esirNumber: "77/1.0", savedAt: "t" };
// Cyrillic А (U+0410) and Ђ (U+0402) against Latin A.
const DEVICE = new Map<string, number>([["\u0410", 20], ["\u0413", 10], ["\u0415", 0]]);

const item = (totalAmount: number, quantity = 1, tax = "20"): OfflineSaleItem => ({ itemName: "Kafa", quantity, unitPrice: totalAmount / quantity, totalAmount, tax });

describe("the request arithmetic", () => {
  it.each<[string, number[], number, number[]]>([
    ["100.00 + 50.00 at 10 %", [100, 50], 10, [90, 45]],
    ["3 × 10.00 at 33.33 %", [10, 10, 10], 33.33, [6.66, 6.67, 6.67]],
    ["3 × 0.05 at 50 %", [0.05, 0.05, 0.05], 50, [0.03, 0.02, 0.02]],
    ["no discount", [1.005, 2], 0, [1.01, 2]],
    ["a negative percentage", [10], -5, [10]],
    ["above 100 %", [10, 5], 150, [0, 0]],
  ])("%s", (_name, totals, percent, spread) => {
    expect(spreadDiscount(totals, percent)).toEqual(spread);
  });

  it.each<[string, number, number, number, number]>([
    ["10.00 for 3", 10, 3, 3, 3.33],
    ["100.00 for 7", 100, 7, 7, 14.29],
    ["quantity 0", 12.5, 0, 1, 12.5],
    ["quantity 0.5", 5, 0.5, 0.5, 10],
  ])("the unit price of %s", (_name, total, quantity, sentQuantity, unitPrice) => {
    const [line] = buildSaleRequest({ items: [item(total, quantity)] }, CONTEXT, DEVICE).items;
    expect(line).toMatchObject({ quantity: sentQuantity, unitPrice, totalAmount: total });
  });

  it("builds the request with the device's labels, one cash payment of the rounded total and the context", () => {
    const data = buildSaleRequest(
      { items: [{ ...item(10, 3), unit: "kg", gtin: " 8600000000001 " }, item(5, 1, "10"), item(0.5, 1, "\u0415")], buyerId: " 10:123456789 " },
      CONTEXT,
      DEVICE,
    );
    expect(data).toEqual({
      invoiceType: 0,
      transactionType: 0,
      cashier: "Ana",
      payment: [{ paymentType: 1, amount: 15.5 }],
      items: [
        { name: "Kafa (kg)", quantity: 3, unitPrice: 3.33, totalAmount: 10, labels: ["\u0410"], gtin: "8600000000001" },
        { name: "Kafa", quantity: 1, unitPrice: 5, totalAmount: 5, labels: ["\u0413"] },
        { name: "Kafa", quantity: 1, unitPrice: 0.5, totalAmount: 0.5, labels: ["\u0415"] },
      ],
      invoiceNumber: "77/1.0",
      buyerId: "10:123456789",
    });
  });

  it("keeps the given payments", () => {
    const payments = [{ paymentType: 2, amount: 10 }];
    expect(buildSaleRequest({ items: [item(10)], payments }, null, DEVICE)).toMatchObject({ cashier: "", payment: payments });
  });

  it("fails on several labels with the rate", () => {
    expect(() => buildSaleRequest({ items: [item(10)] }, CONTEXT, new Map([["\u0402", 20], ["\u0410", 20]]))).toThrow(/Several tax labels/);
  });
});

// The fiscal processor as the offline path sees it: one signature per requestId, a repeat answers
// the stored one.
function fakeProcessor() {
  const signed = new Map<string, OfflineInvoiceResult>();
  let fail: Error | null = null;
  return {
    signed,
    failNext: (error: Error) => (fail = error),
    fiscalize: async (data: InvoiceData, requestId: string): Promise<OfflineInvoiceResult> => {
      if (fail) {
        const e = fail;
        fail = null;
        throw e;
      }
      const kept = signed.get(requestId);
      if (kept) {
        return kept;
      }
      const answer = {
        invoiceNumber: `TORVIK01-TORVIK01-${signed.size + 1}`,
        journal: "=== FISKALNI RAČUN ===",
        verificationQRCode: "R0lGODlh",
        sdcDateTime: "2026-12-28T11:00:00.000+01:00",
        totalAmount: data.items.reduce((s, i) => s + i.totalAmount, 0),
      };
      signed.set(requestId, answer);
      return answer;
    },
  };
}

describe("enqueue-first signing and the upload", () => {
  const T0 = new Date("2026-12-28T10:00:00.000Z");
  let outbox: OfflineOutbox;
  let clock: Date;
  let uploads: Record<string, unknown>[];
  let answer: (requestId: string) => SyncResult[];
  let processor: ReturnType<typeof fakeProcessor>;
  let ids: number;

  beforeEach(() => {
    freshDatabase();
    setLocalSessionScope("org-A", "user-1");
    clock = T0;
    outbox = new OfflineOutbox({ now: () => clock });
    uploads = [];
    ids = 0;
    answer = (requestId) => [{ requestId, status: "created", invoiceId: "inv-9" }];
    processor = fakeProcessor();
    outbox.register(
      "pos.offlineSale",
      uploadHandler({
        fiscalize: (d, r) => processor.fiscalize(d, r),
        syncOfflineSales: async ({ sales }) => {
          uploads.push(...sales);
          return { results: answer(String(sales[0]!.requestId)) };
        },
        now: () => clock,
      }),
    );
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    setLocalSessionScope(null, null);
    vi.restoreAllMocks();
  });

  const deps = (over: Partial<Parameters<typeof signOffline>[2]> = {}) => ({
    outbox,
    fiscalize: (d: InvoiceData, r: string) => processor.fiscalize(d, r),
    requestId: () => `offline-00000000-0000-4000-8000-00000000000${++ids}`,
    now: () => clock,
    ...over,
  });
  const data = () => buildSaleRequest({ items: [item(10)] }, CONTEXT, DEVICE);

  it("queues the sale before signing, keeps the answer and uploads it once", async () => {
    let queuedBeforeSigning = -1;
    const result = await signOffline(data(), { userId: "user-1" }, deps({
      fiscalize: async (d, r) => {
        queuedBeforeSigning = (await outbox.list("pos.offlineSale")).length;
        return processor.fiscalize(d, r);
      },
    }));
    expect(queuedBeforeSigning).toBe(1);
    expect(result).toEqual({ invoiceNumber: "TORVIK01-TORVIK01-1", journal: "=== FISKALNI RAČUN ===", qrCode: "R0lGODlh" });
    const [entry] = await outbox.list();
    expect(entry!.payload).toMatchObject({ requestId: "offline-00000000-0000-4000-8000-000000000001", organizationId: "org-A", userId: "user-1", response: { invoiceNumber: "TORVIK01-TORVIK01-1" } });
    await outbox.drain();
    expect(await outbox.list()).toEqual([]);
    expect(uploads).toEqual([
      {
        requestId: "offline-00000000-0000-4000-8000-000000000001",
        organizationId: "org-A",
        request: data(),
        response: processor.signed.get("offline-00000000-0000-4000-8000-000000000001"),
        createdAt: T0.toISOString(),
        userId: "user-1",
      },
    ]);
    expect(processor.signed.size).toBe(1);
  });

  it("withdraws the intent when signing fails", async () => {
    processor.failNext(new Error("Card not present"));
    await expect(signOffline(data(), { userId: null }, deps())).rejects.toThrow("Card not present");
    expect(await outbox.list(undefined, { allOrganizations: true })).toEqual([]);
  });

  it("refuses without an active organisation", async () => {
    setLocalSessionScope(null, null);
    await expect(signOffline(data(), { userId: null }, deps())).rejects.toThrow("Cannot fiscalize offline — no active organization (signed out?)");
  });

  it("an answer that could not be stored: still being signed at 30 s, replayed without a second signature at 3 minutes", async () => {
    const failingStore = Object.assign(Object.create(outbox) as OfflineOutbox, { replacePayload: async () => Promise.reject(new Error("QuotaExceededError")) });
    await signOffline(data(), { userId: "user-1" }, deps({ outbox: failingStore }));
    expect((await outbox.list())[0]!.payload).toMatchObject({ response: null });
    clock = new Date(T0.getTime() + 30_000);
    await outbox.drain();
    expect(await outbox.list()).toMatchObject([{ attempts: 1, lastError: "Sale is still being signed" }]);
    expect(uploads).toEqual([]);
    clock = new Date(T0.getTime() + 180_000);
    await outbox.drain();
    expect(await outbox.list()).toEqual([]);
    expect(uploads).toHaveLength(1);
    expect(uploads[0]!.response).toMatchObject({ invoiceNumber: "TORVIK01-TORVIK01-1" });
    expect(processor.signed.size).toBe(1);
  });

  it.each<[string, SyncResult[], boolean, string | null]>([
    ["duplicate", [{ requestId: "r", status: "duplicate" }], false, null],
    ["error", [{ requestId: "r", status: "error", error: "Invoice total mismatch" }], true, "Invoice total mismatch"],
    ["error without text", [{ requestId: "r", status: "error" }], true, "unknown sync error"],
    ["no result", [], true, "no result from server"],
  ])("an upload answered %s", async (_name, results, kept, lastError) => {
    answer = () => results;
    await signOffline(data(), { userId: "user-1" }, deps());
    await outbox.drain();
    const left = await outbox.list();
    expect(left.length).toBe(kept ? 1 : 0);
    if (kept) {
      expect(left[0]).toMatchObject({ attempts: 1, lastError });
    }
  });

  it("a V-SDC organisation is refused before anything is queued", async () => {
    await expect(
      offlineSale({ items: [item(10)] }, { ...deps(), offlineCapable: () => false, posContext: () => CONTEXT, deviceLabels: async () => DEVICE }),
    ).rejects.toThrow(VSDC_REFUSED);
    expect(await outbox.list()).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { OfflineInvoiceResult } from "../bridge/commands";
import type { OutboxEntry } from "../offline/outbox";
import type { Row, ShapeSource } from "../offline/readModels/source";
import type { PosContext } from "./offlineContext";
import {
  NO_FISCAL_NUMBER,
  NO_LINE_ITEMS,
  offlineCopy,
  offlineRefund,
  queuedSaleDetail,
  queuedSaleRow,
  REFUND_ALREADY_QUEUED,
  STILL_SIGNING_ORIGINAL,
  type ReceiptDeps,
} from "./offlineReceipts";
import type { InvoiceData, QueuedSale } from "./offlineSale";

const CONTEXT: PosContext = { organizationId: "org-A", userId: "user-1", cashier: "Ana", companyId: null, esirNumber: null, savedAt: "t" };
const SALE_DATA: InvoiceData = {
  invoiceType: 0,
  transactionType: 0,
  cashier: "Ana",
  payment: [{ paymentType: 2, amount: 13.33 }],
  items: [
    { name: "Kafa", quantity: 3, unitPrice: 3.33, totalAmount: 10, labels: ["\u0410"] },
    { name: "Voda", quantity: 1, unitPrice: 3.33, totalAmount: 3.33, labels: ["\u0413"], gtin: "8600" },
  ],
};
const ANSWER: OfflineInvoiceResult = { invoiceNumber: "TORVIK01-TORVIK01-5", journal: "J", verificationQRCode: "Q", sdcDateTime: "2026-12-28T11:00:00.000+01:00", totalAmount: 13.33 };

let nextId = 1;
function entry(requestId: string, invoiceData: InvoiceData, response: OfflineInvoiceResult | null): OutboxEntry {
  const sale: QueuedSale = { requestId, organizationId: "org-A", invoiceData, userId: "user-1", createdAt: "2026-12-28T09:58:00.000Z", response };
  return { id: nextId++, kind: "pos.offlineSale", payload: sale, createdAt: sale.createdAt, attempts: 0, lastError: null, organizationId: "org-A", userId: "user-1" };
}

const noHistory: ShapeSource = { readRows: async () => [] as Row[], warm: () => undefined, load: async () => [] };

function world(entries: OutboxEntry[]) {
  const signed: InvoiceData[] = [];
  const deps: ReceiptDeps = {
    outbox: { enqueue: async () => 99, remove: async () => undefined, replacePayload: async () => undefined },
    fiscalize: async (data) => (signed.push(data), { ...ANSWER, invoiceNumber: "TORVIK01-TORVIK01-6" }),
    requestId: () => "offline-new",
    activeOrganizationId: () => "org-A",
    offlineCapable: () => true,
    posContext: () => CONTEXT,
    deviceLabels: async () => new Map(),
    queuedSales: async () => entries,
    history: noHistory,
  };
  return { deps, signed };
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("refunds and copies of receipts", () => {
  it("refunds a queued sale by its requestId with the original's lines, payments and time", async () => {
    const w = world([entry("offline-1", SALE_DATA, ANSWER)]);
    expect(await offlineRefund("offline:offline-1", w.deps)).toMatchObject({ invoiceNumber: "TORVIK01-TORVIK01-6" });
    expect(w.signed).toEqual([
      {
        invoiceType: 0,
        transactionType: 1,
        cashier: "Ana",
        payment: SALE_DATA.payment,
        items: SALE_DATA.items,
        referentDocumentNumber: "TORVIK01-TORVIK01-5",
        referentDocumentDT: "2026-12-28T10:00:00.000Z",
      },
    ]);
  });

  it("copies with invoice type 2 and a cash payment of the items' total when the original had none", async () => {
    const w = world([entry("offline-1", { ...SALE_DATA, payment: [] }, ANSWER)]);
    await offlineCopy("offline:offline-1", w.deps);
    expect(w.signed[0]).toMatchObject({ invoiceType: 2, transactionType: 0, payment: [{ paymentType: 1, amount: 13.33 }] });
  });

  it.each<[string, OutboxEntry[], string, (d: ReceiptDeps) => (id: string, d: ReceiptDeps) => Promise<unknown>]>([
    ["an original without an answer", [entry("offline-1", SALE_DATA, null)], STILL_SIGNING_ORIGINAL, () => offlineRefund],
    ["an unknown queued sale", [], STILL_SIGNING_ORIGINAL, () => offlineCopy],
    ["an answer without a number", [entry("offline-1", SALE_DATA, { ...ANSWER, invoiceNumber: " " })], NO_FISCAL_NUMBER, () => offlineRefund],
    ["no items", [entry("offline-1", { ...SALE_DATA, items: [] }, ANSWER)], NO_LINE_ITEMS, () => offlineCopy],
    [
      "a second refund",
      [entry("offline-1", SALE_DATA, ANSWER), entry("offline-2", { ...SALE_DATA, transactionType: 1, referentDocumentNumber: "TORVIK01-TORVIK01-5" }, null)],
      REFUND_ALREADY_QUEUED,
      () => offlineRefund,
    ],
  ])("%s is refused", async (_name, entries, message, pick) => {
    const w = world(entries);
    await expect(pick(w.deps)("offline:offline-1", w.deps)).rejects.toThrow(message);
    expect(w.signed).toEqual([]);
  });

  it("a back-end invoice without a synced receipt gives the history's message", async () => {
    const w = world([]);
    await expect(offlineRefund("inv-7", w.deps)).rejects.toThrow("No fiscal receipt found locally for this invoice");
  });
});

describe("queued-sale rows and detail", () => {
  it("a signed sale is refundable and copyable until a refund of it is queued", async () => {
    const sale = entry("offline-1", SALE_DATA, ANSWER);
    const row = queuedSaleRow(sale, [sale]);
    expect(row).toMatchObject({
      id: "offline:offline-1",
      issuedAt: ANSWER.sdcDateTime,
      amount: "13.33",
      userName: "Ana",
      fiscalNumber: "TORVIK01-TORVIK01-5",
      fiscalQrCode: "Q",
      offlineRefundable: true,
    });
    const refund = entry("offline-2", { ...SALE_DATA, transactionType: 1, referentDocumentNumber: "TORVIK01-TORVIK01-5" }, null);
    expect(queuedSaleRow(sale, [sale, refund]).offlineRefundable).toBe(false);
    const detail = await queuedSaleDetail("offline:offline-1", { queuedSales: async () => [sale, refund] });
    expect(detail).toMatchObject({ fiscalStatus: "fiscalized", sdcType: "e-sdc", offline: true, offlineRefundable: false, offlineCopyable: true });
    expect(detail!.items[1]).toEqual({ id: "offline-1-1", gtin: "8600", itemName: "Voda", quantity: "1", unitPrice: "3.33", totalAmount: "3.33", tax: "\u0413" });
  });

  it("an unsigned sale shows its created time and the items' sum and offers nothing", async () => {
    const sale = entry("offline-3", SALE_DATA, null);
    expect(queuedSaleRow(sale, [sale])).toMatchObject({ issuedAt: sale.createdAt, amount: "13.33", fiscalNumber: null, offlineRefundable: false });
    expect(await queuedSaleDetail("offline:offline-3", { queuedSales: async () => [sale] })).toMatchObject({ fiscalStatus: "pending", offlineCopyable: false });
  });
});

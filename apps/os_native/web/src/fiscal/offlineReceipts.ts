// Refunds and copies signed offline, and the rows and detail that stand in for queued sales in the
// invoice screen while the back end is out of reach.
import { logger } from "../bridge/logger";
import type { OutboxEntry } from "../offline/outbox";
import { refundSource, type HistoryRow } from "../offline/readModels/invoices";
import type { ShapeSource } from "../offline/readModels/source";
import type { DeviceLabelMap } from "../offline/readModels/taxLabels";
import type { PosContext } from "./offlineContext";
import { moneyRound, roundCents, signOffline, VSDC_REFUSED, type InvoiceData, type InvoiceItem, type OfflineResult, type QueuedSale, type SignDeps } from "./offlineSale";

export const OFFLINE_ID_PREFIX = "offline:";
export const STILL_SIGNING_ORIGINAL = "Original receipt is still being signed — retry shortly";
export const NO_FISCAL_NUMBER = "Original receipt has no fiscal number";
export const REFUND_ALREADY_QUEUED = "A refund of this receipt is already queued";
export const NO_LINE_ITEMS = "No line items available for this receipt";

export interface ReceiptSource {
  fiscalNumber: string;
  referentDT: string;
  items: InvoiceItem[];
  payments: { paymentType: number; amount: number }[] | null;
  buyerId: string | null;
}

export interface ReceiptDeps extends SignDeps {
  offlineCapable: () => boolean;
  posContext: () => PosContext | null;
  deviceLabels: () => Promise<DeviceLabelMap>;
  // The queued sales of the active organisation, in id order.
  queuedSales: () => Promise<OutboxEntry[]>;
  history: ShapeSource;
}

function saleOf(entry: OutboxEntry): QueuedSale {
  return entry.payload as QueuedSale;
}

function asIso(text: unknown, fallback: string): string {
  const t = typeof text === "string" ? Date.parse(text) : NaN;
  return Number.isFinite(t) ? new Date(t).toISOString() : fallback;
}

export async function receiptSource(id: string, deps: ReceiptDeps): Promise<ReceiptSource> {
  let source: ReceiptSource;
  if (id.startsWith(OFFLINE_ID_PREFIX)) {
    const requestId = id.slice(OFFLINE_ID_PREFIX.length);
    const sale = (await deps.queuedSales()).map(saleOf).find((s) => s.requestId === requestId);
    if (!sale?.invoiceData || !sale.response) {
      throw new Error(STILL_SIGNING_ORIGINAL);
    }
    const number = sale.response.invoiceNumber;
    if (typeof number !== "string" || number.trim() === "") {
      throw new Error(NO_FISCAL_NUMBER);
    }
    source = {
      fiscalNumber: number.trim(),
      referentDT: asIso(sale.response.sdcDateTime, sale.createdAt),
      items: sale.invoiceData.items ?? [],
      payments: sale.invoiceData.payment ?? null,
      buyerId: sale.invoiceData.buyerId ?? null,
    };
  } else {
    const synced = await refundSource(deps.history, id, await deps.deviceLabels().catch(() => new Map<string, number>()));
    if ("error" in synced) {
      throw new Error(synced.error);
    }
    source = {
      fiscalNumber: synced.fiscalNumber,
      referentDT: synced.referentDT,
      items: synced.items,
      payments: Array.isArray(synced.payments) ? (synced.payments as ReceiptSource["payments"]) : null,
      buyerId: null,
    };
  }
  if (source.items.length === 0) {
    throw new Error(NO_LINE_ITEMS);
  }
  return source;
}

function refundsOf(entries: OutboxEntry[], fiscalNumber: string): boolean {
  return entries.some((e) => {
    const data = saleOf(e).invoiceData;
    return data?.transactionType === 1 && data.referentDocumentNumber === fiscalNumber;
  });
}

function referringRequest(source: ReceiptSource, context: PosContext | null, invoiceType: number, transactionType: number): InvoiceData {
  const total = roundCents(source.items.reduce((s, i) => s + i.totalAmount, 0));
  return {
    invoiceType,
    transactionType,
    cashier: context?.cashier ?? "",
    payment: source.payments && source.payments.length > 0 ? source.payments : [{ paymentType: 1, amount: total }],
    items: source.items,
    referentDocumentNumber: source.fiscalNumber,
    referentDocumentDT: source.referentDT,
    ...(context?.esirNumber ? { invoiceNumber: context.esirNumber } : {}),
    ...(source.buyerId ? { buyerId: source.buyerId } : {}),
  };
}

export async function offlineRefund(id: string, deps: ReceiptDeps): Promise<OfflineResult> {
  if (!deps.offlineCapable()) {
    throw new Error(VSDC_REFUSED);
  }
  const source = await receiptSource(id, deps);
  if (refundsOf(await deps.queuedSales(), source.fiscalNumber)) {
    throw new Error(REFUND_ALREADY_QUEUED);
  }
  const context = deps.posContext();
  logger.info("fiscal.refund", `refunding ${source.fiscalNumber} (ref DT ${source.referentDT})`);
  return signOffline(referringRequest(source, context, 0, 1), { userId: context?.userId ?? null }, deps);
}

export async function offlineCopy(id: string, deps: ReceiptDeps): Promise<OfflineResult> {
  if (!deps.offlineCapable()) {
    throw new Error(VSDC_REFUSED);
  }
  const source = await receiptSource(id, deps);
  const context = deps.posContext();
  logger.info("fiscal.copy", `copying ${source.fiscalNumber} (ref DT ${source.referentDT})`);
  return signOffline(referringRequest(source, context, 2, 0), { userId: context?.userId ?? null }, deps);
}

export interface QueuedSaleRow {
  id: string;
  direction: "sales";
  state: "final";
  type: "invoice";
  issuedAt: string;
  fiscalizedAt: string;
  createdAt: string;
  updatedAt: string;
  transactionType: number;
  invoiceType: number;
  amount: string;
  userId: string;
  userName: string | null;
  payments: unknown;
  processingKind: "fiscalization";
  fiscalStatus: "success";
  recordKind: "invoice";
  fiscalNumber: string | null;
  fiscalQrCode: string | null;
  fiscalJournal: string | null;
  offlineRefundable: boolean;
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function queuedSaleRow(entry: OutboxEntry, all: OutboxEntry[]): QueuedSaleRow {
  const sale = saleOf(entry);
  const data = sale.invoiceData ?? ({} as Partial<InvoiceData>);
  const answer = sale.response;
  const at = textOrNull(answer?.sdcDateTime) ?? sale.createdAt;
  const number = textOrNull(answer?.invoiceNumber);
  const invoiceType = data.invoiceType ?? 0;
  const transactionType = data.transactionType ?? 0;
  const amount =
    typeof answer?.totalAmount === "number"
      ? String(answer.totalAmount)
      : String(moneyRound((data.items ?? []).reduce((s, i) => s + (Number(i.totalAmount) || 0), 0)));
  return {
    id: `${OFFLINE_ID_PREFIX}${sale.requestId}`,
    direction: "sales",
    state: "final",
    type: "invoice",
    issuedAt: at,
    fiscalizedAt: at,
    createdAt: sale.createdAt,
    updatedAt: sale.createdAt,
    transactionType,
    invoiceType,
    amount,
    userId: sale.userId ?? "",
    userName: data.cashier ?? null,
    payments: data.payment ?? null,
    processingKind: "fiscalization",
    fiscalStatus: "success",
    recordKind: "invoice",
    fiscalNumber: number,
    fiscalQrCode: textOrNull(answer?.verificationQRCode),
    fiscalJournal: textOrNull(answer?.journal),
    offlineRefundable: Boolean(number) && invoiceType === 0 && transactionType === 0 && !refundsOf(all, number ?? ""),
  };
}

// The invoice list while offline: queued sales first, then the synced history.
export async function offlineListRows(
  filter: { documentKind?: string; direction?: string },
  deps: Pick<ReceiptDeps, "queuedSales" | "history">,
  historyRows: (source: ShapeSource, filter: { documentKind?: string; direction?: string }) => Promise<HistoryRow[]>,
): Promise<(QueuedSaleRow | HistoryRow)[]> {
  const history = await historyRows(deps.history, filter);
  if (filter.documentKind !== "fiscal" || filter.direction === "purchase") {
    return history;
  }
  const entries = await deps.queuedSales();
  logger.info("fiscal.grid", `offline invoices fallback — ${entries.length} locally queued sale(s) (server history is not available offline)`);
  return [...entries.map((e) => queuedSaleRow(e, entries)), ...history];
}

export async function queuedSaleDetail(id: string, deps: Pick<ReceiptDeps, "queuedSales">) {
  const entries = await deps.queuedSales();
  const entry = entries.find((e) => `${OFFLINE_ID_PREFIX}${saleOf(e).requestId}` === id);
  if (!entry) {
    return null;
  }
  const row = queuedSaleRow(entry, entries);
  const sale = saleOf(entry);
  const numbered = Boolean(row.fiscalNumber);
  return {
    ...row,
    transactionTypeNumeric: row.transactionType,
    items: (sale.invoiceData?.items ?? []).map((item, index) => ({
      id: `${sale.requestId}-${index}`,
      gtin: item.gtin ?? "",
      itemName: item.name,
      quantity: String(item.quantity),
      unitPrice: String(item.unitPrice),
      totalAmount: String(item.totalAmount),
      tax: item.labels?.[0] ?? "",
    })),
    fiscalStatus: numbered ? "fiscalized" : "pending",
    sdcType: "e-sdc",
    offline: true as const,
    offlineCopyable: numbered && row.invoiceType === 0 && row.transactionType === 0,
  };
}

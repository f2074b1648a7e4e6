// A fiscal sale signed on this machine's fiscal processor while the back end is out of reach: the
// request arithmetic, the enqueue-first signing and the upload handler of the queued sale.
//
// Never lost: the intent (with its requestId) is queued before the processor is asked, so no
// signature can exist without an entry that will be uploaded. Never signed twice: the processor
// keys its signing by requestId and answers a repeat with the first answer, so a replay of an
// entry whose answer was not stored signs nothing new; the back end answers a repeated upload of
// the same requestId "duplicate", which removes the entry like "created".
import type { OfflineInvoiceResult } from "../bridge/commands";
import { logger } from "../bridge/logger";
import { clampPercent, moneyRound } from "../invoices/money";
import type { OfflineOutbox, OutboxEntry } from "../offline/outbox";
import { getActiveOrganizationId } from "../offline/scope";
import { taxLabel, type DeviceLabelMap } from "../offline/readModels/taxLabels";
import { OFFLINE_SALE_KIND, type PosContext } from "./offlineContext";

export const VSDC_REFUSED =
  "Offline fiscalization is only available with a local LPFR (E-SDC). This organization uses V-PFR, which requires an internet connection.";
export const NO_ACTIVE_ORGANIZATION = "Cannot fiscalize offline — no active organization (signed out?)";
export const STILL_SIGNING = "Sale is still being signed";
export const REPLAY_AFTER_MS = 120_000;

export interface OfflineSaleItem {
  itemName: string;
  quantity: number;
  unitPrice: number;
  totalAmount: number;
  tax: string;
  gtin?: string | null;
  unit?: string | null;
}

export interface OfflineSaleInput {
  items: OfflineSaleItem[];
  invoiceDiscountPercent?: number | null;
  payments?: { paymentType: number; amount: number }[];
  buyerId?: string;
  sourceInvoiceId?: string;
}

export interface InvoiceItem {
  name: string;
  quantity: number;
  unitPrice: number;
  totalAmount: number;
  labels: string[];
  gtin?: string;
}

export interface InvoiceData {
  invoiceType: number;
  transactionType: number;
  cashier: string;
  payment: { paymentType: number; amount: number }[];
  items: InvoiceItem[];
  invoiceNumber?: string;
  buyerId?: string;
  referentDocumentNumber?: string;
  referentDocumentDT?: string;
}

export interface QueuedSale {
  requestId: string;
  organizationId: string;
  invoiceData: InvoiceData;
  userId: string | null;
  createdAt: string;
  response: OfflineInvoiceResult | null;
  sourceInvoiceId?: string;
}

export interface OfflineResult {
  invoiceNumber: string;
  journal: string | null;
  qrCode: string | null;
}

export { moneyRound };

// Cents without the correction term (the unit price and the total of an offline sale).
export function roundCents(x: number): number {
  return Math.floor(x * 100 + 0.5) / 100;
}

// The invoice discount spread over the line totals, the rounding residue on the largest line.
export function spreadDiscount(totals: number[], percent: unknown): number[] {
  const p = clampPercent(percent);
  if (p === 0 || totals.length === 0) {
    return totals.map(moneyRound);
  }
  const a = moneyRound(totals.filter(Number.isFinite).reduce((s, m) => s + m, 0));
  if (a <= 0) {
    return totals.map(moneyRound);
  }
  const r = moneyRound((a * p) / 100);
  const s = moneyRound(Math.max(0, a - r));
  const lines = totals.map((m) => moneyRound(m - moneyRound((m / a) * r)));
  const f = moneyRound(s - moneyRound(lines.reduce((sum, l) => sum + l, 0)));
  if (f !== 0) {
    let largest = 0;
    for (let i = 1; i < lines.length; i += 1) {
      if (lines[i]! > lines[largest]!) {
        largest = i;
      }
    }
    lines[largest] = moneyRound(lines[largest]! + f);
  }
  return lines;
}

// The invoice request of an offline sale in the fiscal processor's form.
export function buildSaleRequest(input: OfflineSaleInput, context: PosContext | null, deviceMap: DeviceLabelMap): InvoiceData {
  const totals = spreadDiscount(
    input.items.map((i) => i.totalAmount),
    input.invoiceDiscountPercent ?? 0,
  );
  const items = input.items.map((item, index): InvoiceItem => {
    const quantity = item.quantity > 0 ? item.quantity : 1;
    const totalAmount = totals[index]!;
    const gtin = (item.gtin ?? "").trim();
    return {
      name: item.unit ? `${item.itemName} (${item.unit})` : item.itemName,
      quantity,
      unitPrice: roundCents(totalAmount / quantity),
      totalAmount,
      labels: [taxLabel(item.tax, deviceMap)],
      ...(gtin ? { gtin } : {}),
    };
  });
  const total = roundCents(items.reduce((s, i) => s + i.totalAmount, 0));
  const payment = input.payments && input.payments.length > 0 ? input.payments : [{ paymentType: 1, amount: total }];
  const buyerId = (input.buyerId ?? "").trim();
  return {
    invoiceType: 0,
    transactionType: 0,
    cashier: context?.cashier ?? "",
    payment,
    items,
    ...(context?.esirNumber ? { invoiceNumber: context.esirNumber } : {}),
    ...(buyerId ? { buyerId } : {}),
  };
}

export interface SignDeps {
  outbox: Pick<OfflineOutbox, "enqueue" | "remove" | "replacePayload">;
  fiscalize: (invoiceData: InvoiceData, requestId: string) => Promise<OfflineInvoiceResult>;
  requestId: () => string;
  now?: () => Date;
  activeOrganizationId?: () => string | null;
}

// Enqueue-first signing. A failed signing withdraws the queued intent: sound only because the
// fiscal processor answers success whenever the card has signed, so a failure means nothing was signed.
export async function signOffline(
  invoiceData: InvoiceData,
  options: { userId: string | null; sourceInvoiceId?: string | undefined },
  deps: SignDeps,
): Promise<OfflineResult> {
  const organizationId = (deps.activeOrganizationId ?? getActiveOrganizationId)();
  if (!organizationId) {
    throw new Error(NO_ACTIVE_ORGANIZATION);
  }
  const requestId = deps.requestId();
  const sale: QueuedSale = {
    requestId,
    organizationId,
    invoiceData,
    userId: options.userId,
    createdAt: (deps.now ?? (() => new Date()))().toISOString(),
    response: null,
    ...(options.sourceInvoiceId ? { sourceInvoiceId: options.sourceInvoiceId } : {}),
  };
  const id = await deps.outbox.enqueue(OFFLINE_SALE_KIND, sale);
  logger.info("fiscal.sale", `${requestId} queued (enqueue-first), signing…`);
  let answer: OfflineInvoiceResult;
  try {
    answer = await deps.fiscalize(invoiceData, requestId);
  } catch (error) {
    logger.warn("fiscal.sale", `${requestId} signing failed — intent withdrawn`);
    await deps.outbox.remove(id).catch(() => undefined);
    throw error;
  }
  logger.info("fiscal.sale", `${requestId} signed as ${answer.invoiceNumber || "?"} — awaiting upload`);
  try {
    await deps.outbox.replacePayload(id, { ...sale, response: answer });
  } catch {
    // The upload handler recovers the answer by the processor's replay of the same requestId.
  }
  return {
    invoiceNumber: typeof answer.invoiceNumber === "string" ? answer.invoiceNumber : "",
    journal: typeof answer.journal === "string" ? answer.journal : null,
    qrCode: typeof answer.verificationQRCode === "string" ? answer.verificationQRCode : null,
  };
}

export interface SyncResult {
  requestId: string;
  status: string;
  invoiceId?: string | undefined;
  error?: string | undefined;
}

export interface UploadDeps {
  fiscalize: (invoiceData: InvoiceData, requestId: string) => Promise<OfflineInvoiceResult>;
  syncOfflineSales: (input: { sales: Record<string, unknown>[] }) => Promise<{ results: SyncResult[] }>;
  now?: () => Date;
}

// The outbox handler of a queued sale: "done" when the back end has it, a failure keeps it queued.
export function uploadHandler(deps: UploadDeps) {
  return async (payload: unknown, _entry: OutboxEntry): Promise<string> => {
    const sale = payload as QueuedSale;
    let response = sale.response;
    if (!response) {
      const age = (deps.now ?? (() => new Date()))().getTime() - Date.parse(sale.createdAt);
      if (!(age >= REPLAY_AFTER_MS)) {
        throw new Error(STILL_SIGNING);
      }
      logger.warn("fiscal.upload", `${sale.requestId} has no recorded response — recovering via LPFR idempotent replay`);
      response = await deps.fiscalize(sale.invoiceData, sale.requestId);
    }
    const record: Record<string, unknown> = {
      requestId: sale.requestId,
      organizationId: sale.organizationId ?? null,
      request: sale.invoiceData,
      response,
      createdAt: sale.createdAt,
      userId: sale.userId ?? null,
      ...(sale.sourceInvoiceId ? { sourceInvoiceId: sale.sourceInvoiceId } : {}),
    };
    const answer = await deps.syncOfflineSales({ sales: [record] });
    const result = answer.results?.[0] ?? { requestId: sale.requestId, status: "error", error: "no result from server" };
    logger.info("fiscal.upload", `${sale.requestId} → server status ${answer.results?.[0] ? `"${result.status}"` : "no result"}`);
    if (result.status === "created" || result.status === "duplicate") {
      return "done";
    }
    throw new Error(result.error || "unknown sync error");
  };
}

export interface OfflineSaleDeps extends SignDeps {
  offlineCapable: () => boolean;
  posContext: () => PosContext | null;
  deviceLabels: () => Promise<DeviceLabelMap>;
}

// The offline sale of the invoice form.
export async function offlineSale(input: OfflineSaleInput, deps: OfflineSaleDeps): Promise<OfflineResult> {
  if (!deps.offlineCapable()) {
    throw new Error(VSDC_REFUSED);
  }
  const context = deps.posContext();
  const invoiceData = buildSaleRequest(input, context, await deps.deviceLabels().catch(() => new Map<string, number>()));
  return signOffline(invoiceData, { userId: context?.userId ?? null, sourceInvoiceId: input.sourceInvoiceId }, deps);
}

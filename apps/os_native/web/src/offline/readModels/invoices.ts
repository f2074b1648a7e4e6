// The offline invoice history of a till: list rows, one invoice's detail and the source of a fiscal
// refund, from the synchronised "invoices", "fiscal-invoices" and "invoice-items" row sets.
import { logger } from "../../bridge/logger";
import { numberOr, readServerTime, text, textOrNull, type Row, type ShapeSource } from "./source";
import { taxLabel, type DeviceLabelMap } from "./taxLabels";

export interface HistoryRow {
  id: string;
  direction: string;
  issuedAt: Date;
  state: string;
  type: string;
  transactionType: number;
  amount: string;
  userId: string;
  userName: null;
  invoiceType: number;
  buyerTin: string | null;
  createdAt: Date;
  updatedAt: Date;
  processingKind: "fiscalization" | null;
  fiscalNumber: string | null;
  fiscalStatus: string | null;
  fiscalizedAt: Date | null;
  recordKind: "invoice";
  offlineRefundable: boolean;
}

export interface HistoryItem {
  id: string;
  gtin: string;
  itemName: string;
  quantity: string;
  unitPrice: string;
  totalAmount: string;
  tax: string;
  unit: string;
}

export interface HistoryDetail {
  id: string;
  direction: string;
  issuedAt: Date;
  state: string;
  type: string;
  transactionType: number;
  amount: string;
  userId: string;
  buyerTin: string | null;
  invoiceType: number;
  transactionTypeNumeric: number;
  payments: unknown;
  items: HistoryItem[];
  fiscalNumber: string | null;
  fiscalStatus: string | null;
  fiscalizedAt: Date | null;
  sdcType: string | null;
  processingKind: "fiscalization" | "basic";
  createdAt: Date;
  updatedAt: Date;
  offline: true;
  offlineRefundable: boolean;
  offlineCopyable: boolean;
}

export interface RefundItem {
  name: string;
  quantity: number;
  unitPrice: number;
  totalAmount: number;
  labels: string[];
  gtin?: string;
}

export type RefundSource =
  | { invoiceId: string; fiscalNumber: string; referentDT: string; payments: unknown; items: RefundItem[] }
  | { error: string };

interface HistoryData {
  invoices: Row[];
  fiscal: Row[];
  items: Row[];
}

async function readAll(source: ShapeSource): Promise<HistoryData> {
  const [invoices, fiscal, items] = await Promise.all([
    source.readRows("invoices"),
    source.readRows("fiscal-invoices"),
    source.readRows("invoice-items"),
  ]);
  return { invoices, fiscal, items };
}

function isSaleReceipt(f: Row): boolean {
  return f.sdc_operation_type === null || f.sdc_operation_type === undefined || f.sdc_operation_type === "";
}

function saleReceiptOf(data: HistoryData, invoiceId: string): Row | undefined {
  return data.fiscal.find((f) => text(f.invoice_id) === invoiceId && isSaleReceipt(f));
}

function hasRefund(data: HistoryData, invoiceId: string): boolean {
  return data.fiscal.some((f) => text(f.invoice_id) === invoiceId && f.sdc_operation_type === "refund");
}

// A normal sale receipt with its number, fiscalized.
function copyable(receipt: Row | undefined): boolean {
  if (!receipt) {
    return false;
  }
  const status = text(receipt.status);
  return (
    (status === "fiscalized" || status === "success") &&
    numberOr(receipt.transaction_type, 0) === 0 &&
    numberOr(receipt.invoice_type, 0) === 0 &&
    text(receipt.invoice_number).trim() !== ""
  );
}

function fiscalRow(f: Row, invoice: Row | undefined, data: HistoryData): HistoryRow {
  const invoiceId = text(f.invoice_id);
  return {
    id: invoiceId,
    direction: textOrNull(invoice?.direction) ?? "sales",
    issuedAt: readServerTime(invoice?.issued_at ?? f.created_at),
    state: textOrNull(invoice?.state) ?? "final",
    type: textOrNull(invoice?.type) ?? "invoice",
    transactionType: numberOr(f.transaction_type, 0),
    amount: textOrNull(invoice?.amount) ?? "0",
    userId: text(invoice?.user_id),
    userName: null,
    invoiceType: numberOr(f.invoice_type ?? invoice?.invoice_type, 0),
    buyerTin: textOrNull(invoice?.buyer_tin),
    createdAt: readServerTime(f.created_at),
    updatedAt: readServerTime(f.updated_at),
    processingKind: "fiscalization",
    fiscalNumber: textOrNull(f.invoice_number),
    fiscalStatus: textOrNull(f.status),
    fiscalizedAt: readServerTime(f.created_at),
    recordKind: "invoice",
    offlineRefundable: copyable(f) && !hasRefund(data, invoiceId),
  };
}

function invoiceRow(inv: Row): HistoryRow {
  return {
    id: text(inv.id),
    direction: textOrNull(inv.direction) ?? "sales",
    issuedAt: readServerTime(inv.issued_at),
    state: textOrNull(inv.state) ?? "final",
    type: textOrNull(inv.type) ?? "invoice",
    transactionType: numberOr(inv.transaction_type, 0),
    amount: textOrNull(inv.amount) ?? "0",
    userId: text(inv.user_id),
    userName: null,
    invoiceType: numberOr(inv.invoice_type, 0),
    buyerTin: textOrNull(inv.buyer_tin),
    createdAt: readServerTime(inv.created_at),
    updatedAt: readServerTime(inv.updated_at),
    processingKind: null,
    fiscalNumber: null,
    fiscalStatus: null,
    fiscalizedAt: null,
    recordKind: "invoice",
    offlineRefundable: false,
  };
}

export async function historyRows(source: ShapeSource, options: { documentKind?: string; direction?: string } = {}): Promise<HistoryRow[]> {
  const data = await readAll(source);
  const byId = new Map(data.invoices.map((inv) => [text(inv.id), inv]));
  let rows =
    options.documentKind === "fiscal"
      ? data.fiscal.filter(isSaleReceipt).map((f) => fiscalRow(f, byId.get(text(f.invoice_id)), data))
      : data.invoices.filter((inv) => options.documentKind === undefined || text(inv.type) === options.documentKind).map(invoiceRow);
  if (options.direction !== undefined) {
    rows = rows.filter((r) => r.direction === options.direction);
  }
  rows.sort((a, b) => b.issuedAt.getTime() - a.issuedAt.getTime());
  logger.info("invoices", `local history: ${rows.length} rows (kind=${options.documentKind ?? "all"}, direction=${options.direction ?? "all"})`);
  return rows;
}

export async function historyDetail(source: ShapeSource, id: string): Promise<HistoryDetail | null> {
  const data = await readAll(source);
  const inv = data.invoices.find((i) => text(i.id) === id);
  if (!inv) {
    return null;
  }
  const receipt = saleReceiptOf(data, id);
  const items = data.items
    .filter((it) => text(it.invoice_id) === id)
    .map((it) => ({
      id: text(it.id),
      gtin: text(it.gtin),
      itemName: text(it.item_name),
      quantity: text(it.quantity),
      unitPrice: text(it.unit_price),
      totalAmount: text(it.total_amount),
      tax: text(it.tax),
      unit: text(it.unit),
    }));
  return {
    id,
    direction: textOrNull(inv.direction) ?? "sales",
    issuedAt: readServerTime(inv.issued_at),
    state: textOrNull(inv.state) ?? "final",
    type: textOrNull(inv.type) ?? "invoice",
    transactionType: numberOr(inv.transaction_type, 0),
    amount: textOrNull(inv.amount) ?? "0",
    userId: text(inv.user_id),
    buyerTin: textOrNull(inv.buyer_tin),
    invoiceType: numberOr(receipt?.invoice_type ?? inv.invoice_type, 0),
    transactionTypeNumeric: numberOr(receipt?.transaction_type ?? inv.transaction_type, 0),
    payments: receipt?.payments ?? null,
    items,
    fiscalNumber: textOrNull(receipt?.invoice_number),
    fiscalStatus: textOrNull(receipt?.status),
    fiscalizedAt: receipt?.sdc_date_time ? readServerTime(receipt.sdc_date_time) : null,
    sdcType: textOrNull(receipt?.sdc_type),
    processingKind: receipt ? "fiscalization" : "basic",
    createdAt: readServerTime(inv.created_at),
    updatedAt: readServerTime(inv.updated_at),
    offline: true,
    offlineRefundable: copyable(receipt) && !hasRefund(data, id),
    offlineCopyable: copyable(receipt),
  };
}

// The original receipt a fiscal refund refers to, with its goods lines and their device labels.
export async function refundSource(source: ShapeSource, invoiceId: string, deviceMap: DeviceLabelMap | undefined): Promise<RefundSource> {
  const data = await readAll(source);
  const receipt = saleReceiptOf(data, invoiceId);
  const fiscalNumber = text(receipt?.invoice_number).trim();
  if (!receipt || fiscalNumber === "") {
    return { error: "No fiscal receipt found locally for this invoice" };
  }
  if (numberOr(receipt.transaction_type, 0) !== 0 || numberOr(receipt.invoice_type, 0) !== 0) {
    return { error: "Only normal sale receipts can be refunded" };
  }
  if (hasRefund(data, invoiceId)) {
    return { error: "This receipt has already been refunded" };
  }
  const lines = data.items.filter((it) => text(it.invoice_id) === invoiceId && it.line_kind === "product");
  if (lines.length === 0) {
    return { error: "Line items for this receipt are not synced locally" };
  }
  const items: RefundItem[] = [];
  for (const line of lines) {
    let label: string;
    try {
      label = taxLabel(text(line.tax), deviceMap);
    } catch (error) {
      return { error: (error as Error).message };
    }
    const unit = text(line.unit).trim();
    const item: RefundItem = {
      name: unit ? `${text(line.item_name)} (${unit})` : text(line.item_name),
      quantity: numberOr(line.quantity, 0),
      unitPrice: numberOr(line.unit_price, 0),
      totalAmount: numberOr(line.total_amount, 0),
      labels: [label],
    };
    const gtin = text(line.gtin).trim();
    if (gtin !== "") {
      item.gtin = gtin;
    }
    items.push(item);
  }
  return {
    invoiceId,
    fiscalNumber,
    referentDT: receipt.sdc_date_time ? readServerTime(receipt.sdc_date_time).toISOString() : text(receipt.updated_at),
    payments: receipt.payments ?? null,
    items,
  };
}

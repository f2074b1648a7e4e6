// The page's offline fiscal sale: the fiscal processor's commands through the bridge, the page's
// outbox, the stored POS context, and the upload handler registered at start-up.
import { lpfr, offlineRequestId } from "../bridge/commands";
import { api } from "../app/services";
import { localSync, offlineOutbox } from "../offline/services";
import { historyRows } from "../offline/readModels/invoices";
import { deviceLabelMap } from "../offline/readModels/taxLabels";
import { OFFLINE_SALE_KIND, offlineCapable, readPosContext } from "./offlineContext";
import { offlineCopy, offlineListRows, offlineRefund, queuedSaleDetail, type ReceiptDeps } from "./offlineReceipts";
import { offlineSale, uploadHandler, type InvoiceData, type OfflineSaleDeps, type OfflineSaleInput } from "./offlineSale";

const fiscalize = (invoiceData: InvoiceData, requestId: string) => lpfr.fiscalizeOfflineSale(invoiceData, requestId);

// The fiscal processor's current tax-rate group, or null.
export async function offlineTaxRates() {
  return (await lpfr.getTaxRates())?.currentTaxRates ?? null;
}

export const offlineSaleDeps: OfflineSaleDeps = {
  outbox: offlineOutbox,
  fiscalize,
  requestId: offlineRequestId,
  offlineCapable: () => offlineCapable(),
  posContext: () => readPosContext(),
  deviceLabels: async () => deviceLabelMap(await offlineTaxRates()),
};

export function fiscalizeOffline(input: OfflineSaleInput) {
  return offlineSale(input, offlineSaleDeps);
}

export const receiptDeps: ReceiptDeps = {
  ...offlineSaleDeps,
  queuedSales: () => offlineOutbox.list(OFFLINE_SALE_KIND),
  history: localSync,
};

export const refundOffline = (id: string) => offlineRefund(id, receiptDeps);
export const copyOffline = (id: string) => offlineCopy(id, receiptDeps);
export const offlineInvoiceRows = (filter: { documentKind?: string; direction?: string }) => offlineListRows(filter, receiptDeps, historyRows);
export const offlineQueuedSaleDetail = (id: string) => queuedSaleDetail(id, receiptDeps);

export function installOfflineSale(): void {
  offlineOutbox.register(
    OFFLINE_SALE_KIND,
    uploadHandler({ fiscalize, syncOfflineSales: (input) => api.pos.syncOfflineSales(input as Parameters<typeof api.pos.syncOfflineSales>[0]) }),
  );
}

// The page's offline fiscal sale: the fiscal processor's commands through the bridge, the page's
// outbox, the stored POS context, and the upload handler registered at start-up.
import { lpfr, offlineRequestId } from "../bridge/commands";
import { api } from "../app/services";
import { offlineOutbox } from "../offline/services";
import { deviceLabelMap } from "../offline/readModels/taxLabels";
import { OFFLINE_SALE_KIND, offlineCapable, readPosContext } from "./offlineContext";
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

export function installOfflineSale(): void {
  offlineOutbox.register(
    OFFLINE_SALE_KIND,
    uploadHandler({ fiscalize, syncOfflineSales: (input) => api.pos.syncOfflineSales(input as Parameters<typeof api.pos.syncOfflineSales>[0]) }),
  );
}

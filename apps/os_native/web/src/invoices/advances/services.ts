// The advance screens' calls: the back end through the window's client, and the device through the
// invoice screens' one fiscal runner, so that an invoice has one fiscal action at a time.
import { api, queryClient } from "../../app/services";
import { fiscalActions } from "../../fiscal/services";
import type { ProcessDeps } from "./process";

export const processDeps: ProcessDeps = {
  finalizeInvoice: (input) => api.pos.finalizeInvoice(input),
  fiscalize: (id, { printReceipt }) => fiscalActions().run("fiscalize", id, { printReceipt }),
};

// The orders' lists and sheets, and the invoices they link, read again.
export function refreshAdvances(): Promise<void> {
  return queryClient.invalidateQueries({
    predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "pos",
  });
}

// The refund of one fiscalized advance: a fiscal refund of that receipt.
export function refundAdvance(invoiceId: string): Promise<boolean> {
  return fiscalActions().run("refund", invoiceId);
}

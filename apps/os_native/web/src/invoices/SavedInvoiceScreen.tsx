// A saved invoice opened from the invoices screen (its id in the address): a draft opens in its form
// (a fiscal receipt in the fiscal form, any other document in the standard form); a final or
// cancelled document, or a sale queued on this till, opens in the detail sheet over the list.
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";

import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { OFFLINE_ID_PREFIX } from "../fiscal/offlineReceipts";
import { InvoiceDetailSheet } from "./detail/InvoiceDetailSheet";
import { loadDetail } from "./detail/services";
import FiscalReceiptScreen from "./FiscalReceiptScreen";
import StandardInvoiceScreen from "./standard/StandardInvoiceScreen";

export function SavedInvoiceScreen({ id, fiscalRow = null, fallback }: { id: string; fiscalRow?: string | null; fallback: ReactNode }) {
  const t = useTranslations("pos");
  const invoice = useQuery({ queryKey: queryKey("pos.getInvoice", { id }), queryFn: () => loadDetail(id), retry: false });
  if (invoice.isPending) {
    return (
      <div className="page invoice-page">
        <p data-invoice-loading="">{t("invoices.formLoading")}</p>
      </div>
    );
  }
  // A later reading that fails keeps the document read before open, with whatever is being typed in it.
  if (id.startsWith(OFFLINE_ID_PREFIX) || (invoice.data !== undefined && invoice.data.state !== "draft")) {
    return (
      <>
        {fallback}
        <InvoiceDetailSheet id={id} fiscalRow={fiscalRow} />
      </>
    );
  }
  if (invoice.isError) {
    return (
      <div className="page invoice-page">
        <p className="form-error" role="alert">
          {t("invoices.formLoadFailed")} {invoice.error.message}
        </p>
        {fallback}
      </div>
    );
  }
  if (invoice.data.processingKind !== "fiscalization") {
    return <StandardInvoiceScreen key={`${invoice.data.id}:${invoice.data.state}`} invoice={invoice.data} pageIntent="invoice" />;
  }
  // A change of state (a draft fiscalized) opens the form anew, locked.
  return <FiscalReceiptScreen key={`${invoice.data.id}:${invoice.data.state}`} invoice={invoice.data} />;
}

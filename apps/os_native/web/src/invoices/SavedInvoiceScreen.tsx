// A saved invoice opened from the invoices screen (its id in the address): a fiscal receipt opens in
// the fiscal form, any other document in the standard form, each editable while it is a draft.
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import FiscalReceiptScreen from "./FiscalReceiptScreen";
import StandardInvoiceScreen from "./standard/StandardInvoiceScreen";

export function SavedInvoiceScreen({ id, fallback }: { id: string; fallback: ReactNode }) {
  const t = useTranslations("pos");
  const invoice = useQuery({ queryKey: queryKey("pos.getInvoice", { id }), queryFn: () => api.pos.getInvoice({ id }), retry: false });
  if (invoice.isPending) {
    return (
      <div className="page invoice-page">
        <p data-invoice-loading="">{t("invoices.formLoading")}</p>
      </div>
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

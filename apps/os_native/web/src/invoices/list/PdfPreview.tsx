// A document's stored PDF in a dialog: fetched once and kept 5 minutes, never retried by itself, shown
// in an embedded frame; SEF's missing PDF has its own text, any other failure a retry button.
import { useQuery } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useEffect, useMemo } from "react";

import { ContractError } from "../../contract/errors";
import { useTranslations } from "../../i18n/MessageProvider";
import { fetchInvoicePdf } from "./BulkBar";
import type { ListRow } from "./InvoiceListScreen";
import { PDF_KEEP_MS, SEF_PDF_UNAVAILABLE } from "./pdf";
import { saveBinary } from "./save";

export function PdfPreview(props: { row: ListRow; onClose: () => void }) {
  const t = useTranslations("pos");
  const pdf = useQuery({
    queryKey: ["invoices", "pdfPreview", props.row.id],
    queryFn: () => fetchInvoicePdf(props.row.id),
    staleTime: PDF_KEEP_MS,
    gcTime: PDF_KEEP_MS,
    retry: false,
  });
  const url = useMemo(() => (pdf.data ? URL.createObjectURL(new Blob([pdf.data.bytes], { type: "application/pdf" })) : null), [pdf.data]);
  useEffect(() => () => (url ? URL.revokeObjectURL(url) : undefined), [url]);
  const unavailable = pdf.error instanceof ContractError && pdf.error.code === SEF_PDF_UNAVAILABLE;
  const number = props.row.documentNumber || props.row.fiscalNumber;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog pdf-preview" data-pdf-preview="">
          <Dialog.Title className="dialog-title">{number ? `${t("invoices.pdfPreviewTitle")} ${number}` : t("invoices.pdfPreviewTitle")}</Dialog.Title>
          <Dialog.Description className="visually-hidden">{t("invoices.pdfPreviewTitle")}</Dialog.Description>
          {pdf.isPending ? <p data-pdf-loading="">{t("invoices.pdfPreviewLoading")}</p> : null}
          {pdf.isError ? (
            unavailable ? (
              <p className="form-error" role="alert" data-pdf-unavailable="">
                {t("invoices.pdfPreviewUnavailable")}
              </p>
            ) : (
              <div className="form-error" role="alert" data-pdf-failed="">
                <p>{t("invoices.toastPdfFailed")}</p>
                <button type="button" className="btn" onClick={() => void pdf.refetch()}>
                  {t("invoices.pdfPreviewRetry")}
                </button>
              </div>
            )
          ) : null}
          {url && pdf.data ? (
            <>
              <iframe className="pdf-frame" src={url} title={pdf.data.filename} data-pdf-frame="" />
              <footer className="sheet-footer">
                <button type="button" className="btn primary" onClick={() => void saveBinary(pdf.data.bytes, pdf.data.filename, "application/pdf", { filter: { name: "PDF", extensions: ["pdf"] } })} data-pdf-download="">
                  {t("invoices.pdfPreviewDownload")}
                </button>
              </footer>
            </>
          ) : null}
          <Dialog.Close className="icon-button dialog-close" aria-label={t("invoices.previewClose")}>
            <X size={16} aria-hidden="true" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

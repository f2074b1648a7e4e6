// The buttons beside a receipt whose journal is not empty: with the A4 document print A4, save A4
// and save the slip; without it one button that saves the slip.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { toast } from "sonner";

import { queryKey } from "../../contract/client";
import type { FiscalReceiptDocument } from "../../contract/pos.fiscal";
import { settings } from "../../core/settings";
import { useTranslations } from "../../i18n/MessageProvider";
import { saveSlipPdf } from "../../receipt/slip";
import { downloadPdf, printDocumentModel, printPdfBytes, saveDocumentModel, savePdfBytes } from "../pdf";
import { printA4Receipt, saveA4Receipt } from "./receiptActions";

export interface ReceiptApi {
  pos: { getFiscalReceiptDocument(input: { id: string }): Promise<FiscalReceiptDocument> };
  documents: { getFiscalReceiptPdf(input: { fiscalInvoiceId: string }): Promise<{ url: string; filename: string }> };
}

export interface ReceiptActionsProps {
  journal: string;
  qrCode?: string | null | undefined;
  advertisement?: string | null | undefined;
  fiscalNumber?: string | null | undefined;
  client?: ReceiptApi | undefined;
  invoiceId?: string | undefined;
  token?: () => string | null | undefined | Promise<string | null | undefined>;
  variant?: "block" | "inline";
}

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== "" ? error.message : fallback;
}

export function ReceiptActions({ journal, qrCode, advertisement, fiscalNumber, client, invoiceId, token, variant = "block" }: ReceiptActionsProps) {
  const t = useTranslations("pos");
  const [busy, setBusy] = useState(false);
  const a4 = useQuery({
    queryKey: queryKey("pos.getFiscalReceiptDocument", { id: invoiceId ?? "" }),
    queryFn: () => client!.pos.getFiscalReceiptDocument({ id: invoiceId! }),
    enabled: client !== undefined && invoiceId !== undefined && journal.trim() !== "",
    retry: false,
  });
  if (journal.trim() === "") {
    return null;
  }
  const run = (work: () => Promise<void>) => {
    setBusy(true);
    void work()
      .catch((error: unknown) => toast.error(failureText(error, t("invoices.receiptPdfFailed"))))
      .finally(() => setBusy(false));
  };
  const saveSlip = (title: string) => run(async () => void (await saveSlipPdf({ fiscalJournal: journal, fiscalQrCode: qrCode, advertisement }, fiscalNumber, title)));
  const doc = a4.data;
  const stored = client && {
    storedPdf: (fiscalInvoiceId: string) => client.documents.getFiscalReceiptPdf({ fiscalInvoiceId }),
    download: (url: string) => downloadPdf(url, { origin: settings.PUBLIC_SERVER_URL, token: token ?? (() => null) }),
    warn: (message: string, reason: unknown) => console.warn(message, reason),
  };
  const renderedHere = () => toast.info(t("invoices.receiptPdfRenderedLocally"));
  return (
    <div className={`receipt-actions receipt-actions-${variant}`} data-receipt-actions="">
      {doc && stored ? (
        <>
          <button type="button" className="button" disabled={busy} onClick={() =>
              run(async () => {
                if ((await printA4Receipt(doc, qrCode, { ...stored, printBytes: (bytes) => printPdfBytes(bytes), printModel: (model) => printDocumentModel(model) })).renderedLocally) {
                  renderedHere();
                }
              })
            }
          >
            {t("invoices.receiptPrintA4")}
          </button>
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() =>
              run(async () => {
                const outcome = await saveA4Receipt(doc, qrCode, t("invoices.receiptSavePdfA4"), { ...stored, saveBytes: savePdfBytes, saveModel: saveDocumentModel });
                if (outcome.saved && outcome.renderedLocally) {
                  renderedHere();
                }
              })
            }
          >
            {t("invoices.receiptSavePdfA4")}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => saveSlip(t("invoices.receiptSavePdfSlip"))}>
            {t("invoices.receiptSavePdfSlip")}
          </button>
        </>
      ) : (
        <button type="button" className="button" disabled={busy} onClick={() => saveSlip(t("invoices.receiptSavePdfSlip"))}>
          {t("invoices.receiptSavePdf")}
        </button>
      )}
    </div>
  );
}

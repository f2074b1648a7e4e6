// The bar over the chosen rows: how many are chosen, choosing every matching row, accepting the
// chosen purchases on SEF (two clicks), the CSV export, the PDF download and clearing the choice.
import { useState } from "react";
import { toast } from "sonner";

import { api, sessionToken } from "../../app/services";
import { isDesktopHost } from "../../bridge/host";
import { logger } from "../../bridge/logger";
import { settings } from "../../core/settings";
import { apiBaseUrl } from "../../contract/client";
import { waitForJob, type Job } from "../../fiscal/jobs";
import { useTranslations } from "../../i18n/MessageProvider";
import { isSefDecidable } from "./badges";
import { acceptOnSef, downloadPdfs, fetchAllMatching, invoicesCsv, pdfCandidates, pdfLimit, SELECT_ALL_LIMIT, storedZip, type FetchedPdf } from "./bulk";
import { exportFileName } from "./csv";
import { fetchPdfBytes } from "./pdf";
import type { ListInput } from "./query";
import type { ListAnswer, ListRow } from "./InvoiceListScreen";
import { saveBinary } from "./save";

export const pdfPorts = () => ({ apiBase: apiBaseUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH), getToken: () => sessionToken.getToken() });

// One document's stored PDF: its signed address, then its bytes.
export async function fetchInvoicePdf(id: string): Promise<FetchedPdf> {
  const stored = await api.documents.getInvoicePdf({ id });
  return { filename: stored.filename, bytes: await fetchPdfBytes(stored.url, pdfPorts()) };
}

const readPage = async (input: ListInput) => (await api.pos.listInvoices(input as never)) as unknown as ListAnswer;

// The texts the CSV carries, from the catalog.
export function useCsvTexts() {
  const t = useTranslations("pos");
  return {
    headers: ["documentNumber", "direction", "issuedDate", "state", "csvBuyerTin", "supplier", "supplierTin", "amount", "currency", "dueDate", "paymentStatus", "paymentsPaid", "csvSefStatus", "categories"].map((k) => t(`invoices.${k}`)),
    direction: (d: string) => (d === "purchase" ? t("invoices.directionPurchase") : d === "sales" ? t("invoices.directionSales") : d),
    state: (s: string) => (["draft", "final", "cancelled"].includes(s) ? t(`invoices.filterState.${s}`) : s),
    paymentStatus: (p: string) => (["unpaid", "partially_paid", "paid", "overpaid"].includes(p) ? t(`invoices.filterPayment.${p}`) : p),
  };
}

export function BulkBar(props: { chosen: ListRow[]; total: number; input: ListInput; offline: boolean; fiscal: boolean; onChosen: (rows: ListRow[]) => void; onRefresh: () => void }) {
  const t = useTranslations("pos");
  const csvTexts = useCsvTexts();
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const decidable = props.chosen.filter((r) => r.direction === "purchase" && isSefDecidable(r.efakturaStatus));
  const count = props.chosen.length;
  const prefix = t("invoices.exportFilePrefix");

  const selectAll = async () => {
    setBusy(true);
    try {
      const found = await fetchAllMatching<ListRow>(props.input, readPage);
      const merged = new Map(props.chosen.map((r) => [r.id, r]));
      found.rows.forEach((r) => merged.set(r.id, r));
      props.onChosen([...merged.values()]);
      if (found.truncated) {
        toast.warning(t("invoices.bulkSelectAllTruncated", { limit: SELECT_ALL_LIMIT, total: found.total }));
      }
    } catch (error) {
      logger.error("invoices.bulk", "select all matching failed", error);
      toast.error(t("invoices.bulkSelectAllFailed"));
    } finally {
      setBusy(false);
    }
  };

  const accept = async () => {
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setConfirming(false);
    setBusy(true);
    const notice = toast.loading(t("invoices.bulkAcceptSefWorking", { count: decidable.length }));
    try {
      const result = await acceptOnSef(
        decidable.map((r) => r.id),
        (ids) => api.pos.acceptPurchaseInvoices({ ids }),
        (jobId, timeoutMs) => waitForJob((id) => api.jobs.getStatus({ jobId: id }) as Promise<Job | null>, jobId, { timeoutMs }),
      );
      toast.dismiss(notice);
      if (result.done > 0) {
        toast.success(t("invoices.bulkAcceptSefDone", { count: result.done }));
      }
      if (result.failed + result.skipped > 0) {
        toast.error(t("invoices.bulkAcceptSefFailed", { failed: result.failed, skipped: result.skipped }));
      }
    } catch (error) {
      toast.dismiss(notice);
      logger.error("invoices.bulk", "SEF acceptance failed", error);
      toast.error(t("invoices.bulkAcceptSefFailed", { failed: decidable.length, skipped: 0 }));
    } finally {
      setBusy(false);
      props.onRefresh();
    }
  };

  const exportCsv = async () => {
    if (count === 0) {
      toast.info(t("invoices.exportEmpty"));
      return;
    }
    try {
      const saved = await saveBinary(new TextEncoder().encode(invoicesCsv(props.chosen, csvTexts)), exportFileName(prefix, new Date(), "csv"), "text/csv;charset=utf-8", {
        dialogTitle: t("invoices.export"),
        filter: { name: "CSV", extensions: ["csv"] },
      });
      if (saved) {
        toast.success(t("invoices.exportDone", { count }));
      }
    } catch (error) {
      logger.error("invoices.bulk", "CSV export failed", error);
      toast.error(t("invoices.exportFailed"));
    }
  };

  const downloadPdf = async () => {
    const { kept, skipped } = pdfCandidates(props.chosen);
    if (kept.length === 0) {
      toast.error(t("invoices.bulkPdfNone"));
      return;
    }
    const limit = pdfLimit(isDesktopHost());
    if (kept.length > limit) {
      toast.error(t("invoices.bulkPdfTooMany", { limit, count: kept.length }));
      return;
    }
    setBusy(true);
    const notice = toast.loading(t("invoices.bulkPdfProgress", { done: 0, count: kept.length }));
    let done = 0;
    let failed = 0;
    let saved = true;
    try {
      if (kept.length === 1) {
        try {
          const one = await fetchInvoicePdf(kept[0]!.id);
          saved = await saveBinary(one.bytes, one.filename, "application/pdf", { filter: { name: "PDF", extensions: ["pdf"] } });
          done = 1;
        } catch (error) {
          logger.error("invoices.bulk", "PDF download failed", error);
          failed = 1;
        }
      } else {
        const result = await downloadPdfs(kept, (r) => fetchInvoicePdf(r.id), (d, c) => toast.loading(t("invoices.bulkPdfProgress", { done: d, count: c }), { id: notice }));
        const files = result.files.filter((f): f is FetchedPdf => f !== null);
        failed = result.failed;
        done = files.length;
        if (files.length > 0) {
          saved = await saveBinary(storedZip(files), exportFileName(prefix, new Date(), "zip"), "application/zip", { filter: { name: "ZIP", extensions: ["zip"] } });
        }
      }
    } catch (error) {
      logger.error("invoices.bulk", "saving the PDFs failed", error);
      failed = kept.length - done;
      done = 0;
    } finally {
      toast.dismiss(notice);
      setBusy(false);
    }
    if (failed > 0) {
      toast.error(t("invoices.bulkPdfFailed", { count: failed }));
    }
    if (done > 0 && saved) {
      toast.success(t("invoices.bulkPdfDone", { count: done }));
    }
    if (skipped > 0) {
      toast.info(t("invoices.bulkPdfSkipped", { count: skipped }));
    }
  };

  return (
    <div className="bulk-bar" role="region" aria-label={t("invoices.bulkSelected", { count })} data-bulk-bar="">
      <span className="bulk-count" data-bulk-count="">
        {t("invoices.bulkSelected", { count })}
      </span>
      {!props.offline && props.total > count ? (
        <button type="button" className="btn" disabled={busy} onClick={() => void selectAll()} data-bulk-select-all="">
          {t("invoices.bulkSelectAllMatching", { count: Math.min(props.total, SELECT_ALL_LIMIT) })}
        </button>
      ) : null}
      {!props.fiscal && !props.offline && decidable.length > 0 ? (
        <button type="button" className={`btn${confirming ? " primary" : ""}`} disabled={busy} onClick={() => void accept()} onMouseLeave={() => setConfirming(false)} onBlur={() => setConfirming(false)} data-bulk-accept-sef="">
          {confirming ? t("invoices.bulkAcceptSefConfirm", { count: decidable.length }) : t("invoices.bulkAcceptSef", { count: decidable.length })}
        </button>
      ) : null}
      <button type="button" className="btn" disabled={busy} onClick={() => void exportCsv()} data-bulk-export="">
        {t("invoices.bulkExport")}
      </button>
      {props.fiscal ? null : (
        <button type="button" className="btn" disabled={busy} onClick={() => void downloadPdf()} data-bulk-pdf="">
          {t("invoices.bulkPdf")}
        </button>
      )}
      <button type="button" className="btn ghost" onClick={() => props.onChosen([])} data-bulk-clear="">
        {t("invoices.bulkClear")}
      </button>
    </div>
  );
}

// The export of every matching row when nothing is chosen: fetched 100 at a time, cut at 5,000.
export function ExportAllButton(props: { input: ListInput }) {
  const t = useTranslations("pos");
  const csvTexts = useCsvTexts();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    const notice = toast.loading(t("invoices.exportPreparing"));
    try {
      const found = await fetchAllMatching<ListRow>(props.input, readPage);
      toast.dismiss(notice);
      if (found.rows.length === 0) {
        toast.info(t("invoices.exportEmpty"));
        return;
      }
      if (found.truncated) {
        toast.warning(t("invoices.exportTruncated"));
      }
      const saved = await saveBinary(new TextEncoder().encode(invoicesCsv(found.rows, csvTexts)), exportFileName(t("invoices.exportFilePrefix"), new Date(), "csv"), "text/csv;charset=utf-8", {
        dialogTitle: t("invoices.export"),
        filter: { name: "CSV", extensions: ["csv"] },
      });
      if (saved) {
        toast.success(t("invoices.exportDone", { count: found.rows.length }));
      }
    } catch (error) {
      toast.dismiss(notice);
      logger.error("invoices.bulk", "CSV export failed", error);
      toast.error(t("invoices.exportFailed"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className="btn" disabled={busy} onClick={() => void run()} data-export-all="">
      {t("invoices.bulkExport")}
    </button>
  );
}

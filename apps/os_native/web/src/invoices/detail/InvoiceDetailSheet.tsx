// A final or cancelled document opened from the invoices screen, in a side sheet over the list: what
// can be done with it next (through the fiscal runner and the SEF sending the forms use too), its
// read-only view, payments, categories, other party, next step and history.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";

import "./detail.css";

import { api, sessionToken } from "../../app/services";
import { SideSheet } from "../../blocks/CrudPageLayout";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useOffline } from "../../core/useOffline";
import { ReceiptActions } from "../../documents/fiscalReceipt/ReceiptActions";
import { copyOffline, refundOffline } from "../../fiscal/offlineServices";
import { fiscalActions, toastNotices } from "../../fiscal/services";
import type { FiscalActionName } from "../../fiscal/fiscalize";
import { useTranslations } from "../../i18n/MessageProvider";
import { printReceipt } from "../../receipt/print";
import { CategoryPicker } from "../CategoryPicker";
import FiscalReceiptScreen from "../FiscalReceiptScreen";
import { isSefSubmitted, sefLabel, sefTone } from "../list/badges";
import { shortDate } from "../list/dates";
import { PdfPreview } from "../list/PdfPreview";
import { sefSendDeps } from "../standard/sefServices";
import { updateAndSendToSef, sendInvoiceToSef } from "../standard/sendToSef";
import { ActionsPanel, showsActionsPanel } from "./ActionsPanel";
import { ActivityAside } from "./ActivityAside";
import { useNarrow } from "../../app/shell/useNarrow";
import { DetailDialog } from "./DetailDialog";
import { NarrowDetail } from "./NarrowDetail";
import { deviceName, FiscalOperationView, FiscalReceiptFacts, statusKey } from "./FiscalViews";
import { PaymentsSection } from "./PaymentsSection";
import { dueLine, normaliseKind, offeredActions } from "./rules";
import { cancelInvoice, completionRecord, decidePurchase, detailKey, duplicateInvoice, loadDetail, offlineSigningReady, refreshInvoices, type DetailInvoice } from "./services";

const two = (v: string | number | null | undefined) => Number(v ?? 0).toFixed(2);
const fiscalizedStatus = (s: string | null | undefined) => s === "fiscalized" || s === "success";

export function InvoiceDetailSheet(props: { id: string; fiscalRow?: string | null }) {
  const t = useTranslations("pos");
  const navigate = useNavigate();
  const detail = useQuery({ queryKey: detailKey(props.id), queryFn: () => loadDetail(props.id), retry: false });
  const close = () => void navigate({ to: "/pos/invoices", search: (prev: Record<string, unknown>) => ({ ...prev, invoice: undefined, fiscalRow: undefined }) } as never);
  const openSource = () => void navigate({ to: "/pos/invoices", search: (prev: Record<string, unknown>) => ({ ...prev, fiscalRow: undefined }) } as never);
  const invoice = detail.data;
  return (
    <SideSheet
      open
      onOpenChange={(open) => !open && close()}
      title={invoice ? titleOf(invoice, t) : t("invoices.formLoading")}
      description={invoice ? subtitleOf(invoice, t) : ""}
      marker="data-invoice-detail"
      style={{ width: "min(1040px, 100vw)" }}
    >
      {detail.isPending ? <p>{t("invoices.formLoading")}</p> : null}
      {detail.isError ? (
        <p className="form-error" role="alert">
          {t("invoices.formLoadFailed")} {detail.error.message}
        </p>
      ) : null}
      {invoice && props.fiscalRow ? <FiscalOperationView rowId={props.fiscalRow} onOpenSource={openSource} /> : null}
      {invoice && !props.fiscalRow ? <DetailBody invoice={invoice} onClose={close} /> : null}
    </SideSheet>
  );
}

function titleOf(invoice: DetailInvoice, t: (key: string) => string): string {
  if (normaliseKind(invoice.processingKind) === "fiscalization") {
    return invoice.fiscalNumber ? `${t("invoices.previewTitle")} ${invoice.fiscalNumber}` : t("invoices.previewTitle");
  }
  const sefType = invoice.sefDocumentType ?? "";
  const key =
    sefType === "CreditNote"
      ? "invoices.sefDocumentTypeCreditNote"
      : sefType === "DebitNote"
        ? "invoices.sefDocumentTypeDebitNote"
        : sefType === "Prepayment"
          ? "invoices.sefDocumentTypePrepayment"
          : invoice.type === "credit_note"
            ? "invoices.sefDocumentTypeCreditNote"
            : "invoices.detailsTypeInvoice";
  return invoice.documentNumber ? `${t(key)} ${invoice.documentNumber}` : t(key);
}

function subtitleOf(invoice: DetailInvoice, t: (key: string, values?: Record<string, string>) => string): string {
  const parts = [t(invoice.direction === "purchase" ? "invoices.directionPurchase" : "invoices.directionSales")];
  const kind = normaliseKind(invoice.processingKind);
  if (kind === "efaktura") {
    parts.push(t("invoices.invoiceProcessingEfaktura"));
  } else if (kind === "fiscalization") {
    parts.push(t("invoices.invoiceProcessingFiscal"));
  }
  parts.push(t("invoices.detailsIssuedOn", { date: shortDate(invoice.issuedAt) }));
  const sefId = invoice.efakturaDetails?.salesInvoiceId ?? invoice.efakturaDetails?.purchaseInvoiceId ?? invoice.efakturaDetails?.invoiceId;
  if (sefId !== undefined && sefId !== null && String(sefId) !== "") {
    parts.push(`${t("invoices.sefNumber")} ${String(sefId)}`);
  }
  return parts.join(" · ");
}

function DetailBody({ invoice, onClose }: { invoice: DetailInvoice; onClose: () => void }) {
  const t = useTranslations("pos");
  const navigate = useNavigate();
  const online = !useOffline();
  const final = invoice.state === "final";
  const receipt = normaliseKind(invoice.processingKind) === "fiscalization";
  // Only a receipt can be signed on this machine.
  const ready = useQuery({ queryKey: ["invoices", "offlineSigningReady"], queryFn: offlineSigningReady, enabled: receipt && (!online || invoice.offline === true), retry: false });
  const actions = useQuery({
    queryKey: queryKey("pos.getInvoiceActions", { id: invoice.id }),
    queryFn: () => api.pos.getInvoiceActions({ id: invoice.id }),
    enabled: final && online && !invoice.offline,
    retry: false,
  });
  const offers = offeredActions({
    direction: invoice.direction,
    processingKind: invoice.processingKind,
    state: invoice.state,
    online,
    offlineReady: ready.data === true,
    offlineDetail: invoice.offline === true,
    ...(invoice.offlineCopyable !== undefined ? { offlineCopyable: invoice.offlineCopyable } : {}),
    ...(invoice.offlineRefundable !== undefined ? { offlineRefundable: invoice.offlineRefundable } : {}),
    efakturaStatus: invoice.efakturaStatus,
  });
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<"cancel" | "offlineRefund" | null>(null);
  const [pdf, setPdf] = useState(false);
  const [email, setEmail] = useState<"invoice" | "reminder" | null>(null);
  const narrow = useNarrow();
  // Opened on a wide window the full view stays when the window narrows, with any open dialog.
  const [allActions, setAllActions] = useState(() => !narrow);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
      refreshInvoices();
    }
  };
  const fiscal = (action: FiscalActionName) => run(() => fiscalActions().run(action, invoice.id));
  const offlineRun = (kind: "copy" | "refund") =>
    run(async () => {
      try {
        const result = await (kind === "refund" ? refundOffline(invoice.id) : copyOffline(invoice.id));
        toastNotices.success(`${t("invoices.toastOfflineFiscalized")}: ${result.invoiceNumber ?? ""}`);
        await printReceipt({ fiscalJournal: result.journal ?? "", fiscalQrCode: result.qrCode ?? undefined });
      } catch (error) {
        toastNotices.error(error instanceof Error && error.message !== "" ? error.message : t(kind === "refund" ? "invoices.offlineRefundFailed" : "invoices.offlineCopyFailed"));
      }
    });
  const copy = () => (online && !invoice.offline ? fiscal("copy") : offlineRun("copy"));
  const refund = () => (online && !invoice.offline ? fiscal("refund") : setConfirm("offlineRefund"));
  const sendToSef = (fields?: { buyerTin: string }) =>
    run(() => (fields ? updateAndSendToSef(invoice.id, completionRecord(invoice, fields), sefSendDeps()) : sendInvoiceToSef(invoice.id, sefSendDeps())));
  const fiscalize = (fields?: { transactionTypeNumeric: number }) =>
    run(async () => {
      if (fields) {
        try {
          await api.pos.updateInvoice(completionRecord(invoice, fields) as Parameters<typeof api.pos.updateInvoice>[0]);
        } catch {
          toastNotices.error(t("invoices.fiscalizeEnqueueFailed"));
          return;
        }
      }
      await fiscalActions().run("fiscalize", invoice.id);
    });
  const duplicate = () =>
    run(async () => {
      const id = await duplicateInvoice(invoice.id);
      if (id) {
        void navigate({ to: "/pos/invoices", search: { invoice: id } } as never);
      }
    });
  // The panel stays while the connection comes and goes, so that an open dialog keeps what was
  // typed; offline its buttons are disabled.
  const panel = showsActionsPanel(invoice) && !invoice.offline;
  // A receipt read from the back end shows in its own form, locked (its lines, payments, buyer and
  // receipt actions); its categories are changed in the sheet's own section.
  const lockedForm = receipt && online && !invoice.offline;
  const fiscalActionsOk = actions.data;
  const copyRefused = receipt && online && !invoice.offline && (!fiscalActionsOk || !fiscalActionsOk.fiscalCopy.ok);
  const refundRefused = receipt && online && !invoice.offline && (!fiscalActionsOk || !fiscalActionsOk.fiscalRefund.ok);
  // An advance paid in full is settled from its order, which the advances tab opens in its settle step.
  const settleOrder = online && actions.data?.settleAdvance.ok && actions.data.advanceOrderId ? actions.data.advanceOrderId : null;
  const showCopy = offers.fiscalCopy && fiscalizedStatus(invoice.fiscalStatus);
  const showRefund = offers.fiscalRefund && fiscalizedStatus(invoice.fiscalStatus);
  const due = receipt ? null : dueLine(invoice.dueDate, invoice.paymentStatus, new Date());
  if (narrow && !allActions && !receipt && online && !invoice.offline) {
    return <NarrowDetail invoice={invoice} busy={busy} onAllActions={() => setAllActions(true)} onDuplicate={() => void duplicate()} />;
  }
  return (
    <div className="invoice-detail" data-detail-id={invoice.id}>
      <div className="invoice-detail-main">
        <div className="detail-badges">
          {invoice.efakturaStatus ? <Badge variant={sefTone(invoice.efakturaStatus)}>{sefText(invoice.efakturaStatus, t)}</Badge> : null}
          <Badge variant={invoice.state === "cancelled" ? "bad" : "ok"}>{t(invoice.state === "cancelled" ? "invoices.stateCancelledBadge" : invoice.state === "draft" ? "invoices.badgeDraft" : "invoices.stateFinalBadge")}</Badge>
          {receipt ? <FiscalBadge invoice={invoice} /> : null}
        </div>
        {due ? <p data-due-line="">{"days" in due ? t(due.key, { days: due.days }) : t(due.key)}</p> : null}
        {panel ? (
          <ActionsPanel
            invoice={invoice}
            actions={actions.data}
            loading={actions.isPending && online}
            busy={busy || !online}
            onSendToSef={(fields) => void sendToSef(fields)}
            onFiscalize={(fields) => void fiscalize(fields)}
            onDecide={(accepted, comment) => decidePurchase(invoice.id, accepted, comment)}
            onJustSave={onClose}
          />
        ) : null}
        {receipt ? <FiscalPanel invoice={invoice} receiptActions={!lockedForm && !invoice.offline} panelShown={panel} busy={busy} offers={offers} onFiscalize={() => void fiscal("fiscalize")} onRetry={() => void fiscal("retry")} /> : null}
        {!receipt && !panel && offers.sendToSef && !isSefSubmitted(invoice.efakturaStatus) ? (
          <div className="detail-actions">
            <button type="button" className="btn primary" disabled={busy} onClick={() => void sendToSef()}>
              {t(invoice.efakturaStatus?.toLowerCase() === "rejected" ? "invoices.efakturaSendAgain" : "invoices.sendToSef")}
            </button>
          </div>
        ) : null}
        <section className="detail-panel" data-other-actions="">
          <h3>{t("invoices.otherActions")}</h3>
          <div className="detail-actions">
            {offers.cancel ? (
              <button type="button" className="btn" disabled={busy} onClick={() => setConfirm("cancel")} data-cancel-invoice="">
                {t("invoices.actionCancelInvoice")}
              </button>
            ) : null}
            {online && !invoice.offline ? (
              <button type="button" className="btn" disabled={busy} onClick={() => void duplicate()} data-duplicate-invoice="">
                {t("invoices.detailDuplicate")}
              </button>
            ) : null}
            {online && !invoice.offline && invoice.state !== "draft" && !receipt ? (
              <button type="button" className="btn" onClick={() => setPdf(true)}>
                {t("invoices.headerPdf")}
              </button>
            ) : null}
          </div>
          {final && isSefSubmitted(invoice.efakturaStatus) && normaliseKind(invoice.processingKind) === "basic" ? <p className="muted">{t("invoices.otherActionsOnSef")}</p> : null}
        </section>
        {lockedForm ? <FiscalReceiptScreen key={`${invoice.id}:${invoice.state}`} invoice={invoice} /> : <LinesTable invoice={invoice} />}
        {!receipt ? <Counterparty invoice={invoice} /> : null}
        {!receipt && final && online ? <PaymentsSection invoiceId={invoice.id} issuedAt={invoice.issuedAt} /> : null}
        {online && !invoice.offline ? <Categories invoice={invoice} /> : null}
        {receipt && (showCopy || showRefund || settleOrder || !lockedForm) ? (
          <footer className="sheet-footer" data-receipt-footer="">
            {settleOrder ? (
              <button
                type="button"
                className="btn"
                disabled={busy}
                onClick={() => void navigate({ to: "/pos/invoices", search: { direction: "sales", documentKind: "advance" }, state: { settleAdvanceOrderId: settleOrder } as never })}
                data-settle-advance=""
              >
                {t("advances.detailSettle")}
              </button>
            ) : null}
            {showCopy ? (
              <button type="button" className="btn" disabled={busy || (online && !invoice.offline && actions.isPending) || copyRefused} title={copyRefused ? t("actions.fiscalCopyUnavailable") : undefined} onClick={() => void copy()} data-fiscal-copy="">
                {t("actions.copy")}
              </button>
            ) : null}
            {showRefund ? (
              <button type="button" className="btn" disabled={busy || (online && !invoice.offline && actions.isPending) || refundRefused} title={refundRefused ? t("actions.fiscalRefundUnavailable") : undefined} onClick={() => refund()} data-fiscal-refund="">
                {t("actions.refund")}
              </button>
            ) : null}
            {lockedForm ? null : (
              <button type="button" className="btn" onClick={onClose}>
                {t("invoices.previewClose")}
              </button>
            )}
          </footer>
        ) : null}
      </div>
      {online && !invoice.offline ? <ActivityAside invoice={invoice} emailOpen={email} onEmail={setEmail} /> : null}
      {confirm === "cancel" ? <CancelDialog invoice={invoice} onClose={() => setConfirm(null)} /> : null}
      {confirm === "offlineRefund" ? <OfflineRefundDialog invoice={invoice} onClose={() => setConfirm(null)} onRefund={() => offlineRun("refund")} /> : null}
      {pdf ? <PdfPreview row={invoice as never} onClose={() => setPdf(false)} /> : null}
    </div>
  );
}

function sefText(status: string, t: (key: string) => string): string {
  const label = sefLabel(status);
  return `${label.prefix ?? ""}${label.key ? t(`invoices.${label.key}`) : (label.text ?? status)}`;
}


function FiscalBadge({ invoice }: { invoice: DetailInvoice }) {
  const t = useTranslations("pos");
  const s = invoice.fiscalStatus ?? "";
  const key = statusKey(s);
  return <Badge variant={fiscalizedStatus(s) ? "ok" : s === "failed" ? "bad" : "warn"}>{`${t(key)} · ${deviceName(invoice.sdcType)}`}</Badge>;
}

function FiscalPanel(props: { invoice: DetailInvoice; receiptActions: boolean; panelShown: boolean; busy: boolean; offers: ReturnType<typeof offeredActions>; onFiscalize: () => void; onRetry: () => void }) {
  const t = useTranslations("pos");
  const { invoice } = props;
  const failed = invoice.fiscalStatus === "failed";
  const offersButtons = !props.panelShown && props.offers.fiscalize && (!invoice.fiscalStatus || failed);
  return (
    <section className="detail-panel" data-fiscal-panel="">
      <FiscalReceiptFacts invoice={invoice} />
      {invoice.fiscalJournal ? (
        <>
          <pre className="receipt-journal" data-receipt-journal="">
            {invoice.fiscalJournal}
          </pre>
          <p className="muted">{t("invoices.previewFiscalSlipHint")}</p>
          {!props.receiptActions ? null : (
            <ReceiptActions
              journal={invoice.fiscalJournal}
              qrCode={invoice.fiscalQrCode}
              advertisement={invoice.advertisement}
              fiscalNumber={invoice.fiscalNumber}
              client={api}
              invoiceId={invoice.id}
              token={() => sessionToken.getToken()}
            />
          )}
        </>
      ) : null}
      {offersButtons ? (
        <div className="detail-actions">
          <button type="button" className="btn primary" disabled={props.busy} onClick={props.onFiscalize}>
            {t("invoices.fiscalizeAction")}
          </button>
          {failed && props.offers.retry ? (
            <button type="button" className="btn" disabled={props.busy} onClick={props.onRetry}>
              {t("invoices.retry")}
            </button>
          ) : null}
        </div>
      ) : null}
      {failed ? <p className="muted">{t("invoices.fiscalFailedHelp")}</p> : null}
    </section>
  );
}

function LinesTable({ invoice }: { invoice: DetailInvoice }) {
  const t = useTranslations("pos");
  const items = invoice.items ?? [];
  const receipt = normaliseKind(invoice.processingKind) === "fiscalization";
  const locked =
    invoice.state === "cancelled"
      ? "invoices.detailsItemsLockedCancelled"
      : invoice.direction === "purchase" && invoice.efakturaStatus
        ? "invoices.detailsItemsLockedSefPurchase"
        : isSefSubmitted(invoice.efakturaStatus)
          ? "invoices.detailsItemsLockedSef"
          : "invoices.detailsItemsLocked";
  const sum = items.reduce((s, i) => s + Number(i.totalAmount), 0);
  // The stored amount stands when the lines differ from it by a para or more.
  const total = Math.abs(sum - Number(invoice.amount)) >= 0.01 ? Number(invoice.amount) : sum;
  return (
    <section className="detail-panel" data-detail-lines="">
      {receipt ? null : <p className="muted">{t(locked)}</p>}
      <div className="detail-lines-wrap">
        <table className="detail-lines">
          <thead>
            <tr>
              <th>#</th>
              <th>{t("invoices.lineName")}</th>
              <th>{t("invoices.lineQuantity")}</th>
              <th>{t("invoices.lineUnitPrice")}</th>
              <th>{t("invoices.lineTax")}</th>
              <th>{t("invoices.lineTotal")}</th>
            </tr>
          </thead>
          <tbody>
            {items.map((item, i) => (
              <tr key={item.id}>
                <td>{i + 1}</td>
                <td>
                  {item.itemName}
                  {item.gtin ? <small className="muted">{`GTIN ${item.gtin}`}</small> : null}
                  {item.discountPercent && Number(item.discountPercent) > 0 ? <small className="muted">{`${t("invoices.lineDiscount")} ${item.discountPercent}%`}</small> : null}
                </td>
                <td>{`${item.quantity}${item.unit ? ` ${item.unit}` : ""}`}</td>
                <td>{two(item.unitPrice)}</td>
                <td>{item.tax}</td>
                <td>{two(item.totalAmount)}</td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td colSpan={5}>{t("invoices.total")}</td>
              <td data-detail-total="">{`${two(total)} ${invoice.currency && invoice.currency !== "RSD" ? invoice.currency : t("invoices.currencyRsd")}`}</td>
            </tr>
          </tfoot>
        </table>
      </div>
    </section>
  );
}

function Counterparty({ invoice }: { invoice: DetailInvoice }) {
  const t = useTranslations("pos");
  const [adding, setAdding] = useState(false);
  const purchase = invoice.direction === "purchase";
  const tin = purchase ? invoice.supplierTin : invoice.buyerTin;
  return (
    <section className="detail-panel" data-counterparty="">
      <h3>{t(purchase ? "invoices.supplier" : "invoices.buyer")}</h3>
      <p>
        {purchase && invoice.supplierName ? `${invoice.supplierName} · ` : ""}
        {tin ? `${t("invoices.partnerTin")}: ${tin}` : "—"}
      </p>
      {tin ? (
        <button type="button" className="btn" onClick={() => setAdding(true)} data-add-partner="">
          {t("invoices.addPartner")}
        </button>
      ) : null}
      {adding ? <AddPartnerDialog invoiceId={invoice.id} onClose={() => setAdding(false)} /> : null}
    </section>
  );
}

function AddPartnerDialog(props: { invoiceId: string; onClose: () => void }) {
  const t = useTranslations("pos");
  const party = useQuery({ queryKey: queryKey("pos.getInvoiceCounterparty", { id: props.invoiceId }), queryFn: () => api.pos.getInvoiceCounterparty({ id: props.invoiceId }), staleTime: 60_000, retry: false });
  const [name, setName] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const data = party.data;
  const shownName = name ?? data?.name ?? "";
  const source = !data
    ? ""
    : data.sources.document && data.sources.register
      ? t("invoices.addPartnerFromDocumentAndRegister")
      : data.sources.document
        ? t("invoices.addPartnerFromDocument")
        : data.sources.register
          ? t("invoices.addPartnerFromRegister")
          : t("invoices.addPartnerNoData");
  const save = async () => {
    if (!data || shownName.trim() === "") {
      return;
    }
    setSaving(true);
    try {
      await api.settings.createBusinessPartner({
        roles: [data.role],
        name: shownName.trim(),
        ...(data.tin ? { tin: data.tin } : {}),
        ...(data.companyId ? { companyId: data.companyId } : {}),
        ...(data.address ? { address: data.address } : {}),
        ...(data.email ? { email: data.email } : {}),
      });
      toastNotices.success(t("invoices.addPartnerAdded", { name: shownName.trim() }));
      props.onClose();
    } catch (error) {
      toastNotices.error(error instanceof Error && error.message !== "" ? error.message : t("invoices.addPartnerFailed"));
    } finally {
      setSaving(false);
    }
  };
  return (
    <DetailDialog open onClose={props.onClose} locked={saving} title={t("invoices.addPartner")} description={source || t("actions.loading")} marker="data-add-partner-dialog">
      {data?.existingPartnerId ? (
        <p>
          {t("invoices.addPartnerExisting")} <Link to={`/pos/customers/${data.existingPartnerId}` as never}>{t("invoices.addPartnerOpen")}</Link>
        </p>
      ) : data ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <div className="field">
            <label htmlFor="partner-name">{t("invoices.addPartnerName")}</label>
            <input id="partner-name" value={shownName} onChange={(e) => setName(e.target.value)} required />
          </div>
          <p className="muted">{data.tin ? `${t("invoices.partnerTin")}: ${data.tin}` : ""}</p>
          <footer className="sheet-footer">
            <button type="button" className="btn" onClick={props.onClose} disabled={saving}>
              {t("invoices.buttonCancel")}
            </button>
            <button type="submit" className="btn primary" disabled={saving || shownName.trim() === ""}>
              {t("invoices.buttonSave")}
            </button>
          </footer>
        </form>
      ) : null}
    </DetailDialog>
  );
}

function Categories({ invoice }: { invoice: DetailInvoice }) {
  const t = useTranslations("pos");
  const queryClient = useQueryClient();
  const held = invoice.categories ?? [];
  const saved = useRef(held.map((c) => c.id));
  const [chosen, setChosen] = useState<string[]>(saved.current);
  useEffect(() => {
    saved.current = held.map((c) => c.id);
    setChosen(saved.current);
    // Only a new reading of the document replaces the choice.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [invoice]);
  const save = async () => {
    const before = saved.current;
    if (before.length === chosen.length && before.every((id) => chosen.includes(id))) {
      return;
    }
    try {
      await api.taxonomy.setEntityTerms({ entityType: "invoice", entityId: invoice.id, termIds: chosen });
      saved.current = chosen;
      void queryClient.invalidateQueries({ queryKey: detailKey(invoice.id) });
      refreshInvoices();
    } catch {
      setChosen(before);
      toastNotices.error(t("categories.saveError"));
    }
  };
  const shown = held.slice(0, 2);
  return (
    <section className="detail-panel" data-detail-categories="">
      <div className="category-chips" data-category-chips="">
        {shown.map((c) => (
          <span key={c.id} className="chip" style={c.color ? { borderColor: c.color } : undefined}>
            {c.name}
          </span>
        ))}
        {held.length > 2 ? <span className="chip">{`+${held.length - 2}`}</span> : null}
      </div>
      <CategoryPicker selected={chosen} onChange={setChosen} held={held} onClose={() => void save()} manageLink={<Link to="/settings/categories">{t("invoices.categoriesManage")}</Link>} />
    </section>
  );
}

// A question before a step that cannot be taken back: locked while the step runs, closed after it
// (the step reports its own outcome).
function ConfirmDialog(props: { title: string; description: string; keep: string; go: string; running: string; marker: string; onGo: () => Promise<unknown>; onClose: () => void }) {
  const [running, setRunning] = useState(false);
  return (
    <DetailDialog open onClose={props.onClose} locked={running} title={props.title} description={props.description} marker={props.marker}>
      <footer className="sheet-footer">
        <button type="button" className="btn" onClick={props.onClose} disabled={running}>
          {props.keep}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={running}
          onClick={() => {
            setRunning(true);
            void props.onGo().then(() => {
              setRunning(false);
              props.onClose();
            });
          }}
        >
          {running ? props.running : props.go}
        </button>
      </footer>
    </DetailDialog>
  );
}

function CancelDialog({ invoice, onClose }: { invoice: DetailInvoice; onClose: () => void }) {
  const t = useTranslations("pos");
  const number = invoice.documentNumber ?? invoice.fiscalNumber;
  return (
    <ConfirmDialog
      title={number ? t("invoices.cancelConfirmTitleNumber", { number }) : t("invoices.cancelConfirmTitle")}
      description={t("invoices.cancelConfirmDescription")}
      keep={t("invoices.cancelConfirmKeep")}
      go={t("invoices.actionCancelInvoice")}
      running={t("invoices.actionCancelInvoice")}
      marker="data-cancel-dialog"
      onGo={() => cancelInvoice(invoice.id)}
      onClose={onClose}
    />
  );
}

function OfflineRefundDialog({ invoice, onClose, onRefund }: { invoice: DetailInvoice; onClose: () => void; onRefund: () => Promise<void> }) {
  const t = useTranslations("pos");
  return (
    <ConfirmDialog
      title={t("invoices.offlineRefundTitle")}
      description={t("invoices.offlineRefundText", { number: invoice.fiscalNumber ?? "", amount: two(invoice.amount) })}
      keep={t("invoices.offlineRefundCancel")}
      go={t("invoices.offlineRefundConfirm")}
      running={t("invoices.offlineRefundRunning")}
      marker="data-offline-refund-dialog"
      onGo={onRefund}
      onClose={onClose}
    />
  );
}

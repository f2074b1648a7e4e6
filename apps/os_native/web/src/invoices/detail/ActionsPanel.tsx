// The actions panel of a final document not yet fiscalized or sent, and of an e-invoicing purchase:
// the SEF decision on a purchase, the SEF and fiscal columns with their "(missing: …)" buttons and
// the two dialogs that complete what is missing before the document goes.
import { useState } from "react";

import { isSefDecidable, isSefSubmitted, sefLabel } from "../list/badges";
import { useTranslations } from "../../i18n/MessageProvider";
import { DetailDialog } from "./DetailDialog";
import { missingButtonText } from "./rules";
import type { DetailActions, DetailInvoice } from "./services";

export interface ActionsPanelProps {
  invoice: DetailInvoice;
  actions: DetailActions | undefined;
  loading: boolean;
  busy: boolean;
  onSendToSef: (fields?: { buyerTin: string }) => void;
  onFiscalize: (fields?: { transactionTypeNumeric: number }) => void;
  onDecide: (accepted: boolean, comment: string) => Promise<boolean>;
  onJustSave: () => void;
}

// Shown for a final sales document that is not yet fiscalized or on SEF, and for a purchase from SEF.
export function showsActionsPanel(invoice: DetailInvoice): boolean {
  if (invoice.state !== "final") {
    return false;
  }
  if (invoice.direction === "purchase") {
    return invoice.processingKind === "efaktura" || Boolean(invoice.efakturaStatus);
  }
  const fiscalized = invoice.fiscalStatus === "fiscalized" || invoice.fiscalStatus === "success";
  return !fiscalized && !isSefSubmitted(invoice.efakturaStatus);
}

// One column of the panel: what is done, the action, the action that first asks for its missing
// fields, or why it does not apply.
function ActionColumn(props: {
  column: "sef" | "fiscal";
  doneText: string | null;
  ok: boolean;
  label: string;
  missingLabel: string | null;
  notApplicable: string;
  busy: boolean;
  onRun: () => void;
  onComplete: () => void;
}) {
  const marker = props.column === "sef" ? { "data-sef-column": "" } : { "data-fiscal-column": "" };
  return (
    <div {...marker}>
      {props.doneText !== null ? (
        <p>{props.doneText}</p>
      ) : props.ok ? (
        <button type="button" className="btn primary" disabled={props.busy} onClick={props.onRun}>
          {props.label}
        </button>
      ) : props.missingLabel !== null ? (
        <button type="button" className="btn" disabled={props.busy} onClick={props.onComplete}>
          {props.missingLabel}
        </button>
      ) : (
        <p className="muted">{props.notApplicable}</p>
      )}
    </div>
  );
}

export function ActionsPanel(props: ActionsPanelProps) {
  const t = useTranslations("pos");
  const [dialog, setDialog] = useState<"sef" | "fiscalize" | "accept" | "reject" | null>(null);
  const { invoice, actions } = props;
  if (props.loading) {
    return (
      <section className="detail-panel" data-actions-panel="">
        <p>{t("actions.loading")}</p>
      </section>
    );
  }
  if (invoice.direction === "purchase") {
    const status = invoice.efakturaStatus ?? "";
    const approved = ["approved", "accepted"].includes(status.toLowerCase());
    return (
      <section className="detail-panel" data-actions-panel="">
        {approved ? null : isSefDecidable(status) ? (
          <div className="detail-actions">
            <button type="button" className="btn primary" onClick={() => setDialog("accept")} disabled={props.busy} data-accept-purchase="">
              {t("actions.acceptPurchaseInvoice")}
            </button>
            <button type="button" className="btn" onClick={() => setDialog("reject")} disabled={props.busy} data-reject-purchase="">
              {t("actions.rejectPurchaseInvoice")}
            </button>
          </div>
        ) : status ? (
          <p>{sefStatusText(status, t)}</p>
        ) : (
          <p>{t("actions.noActions")}</p>
        )}
        {dialog === "accept" || dialog === "reject" ? <DecisionDialog accepted={dialog === "accept"} onClose={() => setDialog(null)} onDecide={props.onDecide} /> : null}
      </section>
    );
  }
  const sef = actions?.sendToSef;
  const fiscal = actions?.fiscalize;
  const sefMissing = sef && !sef.ok ? sef.missingFields : [];
  const fiscalMissing = fiscal && !fiscal.ok ? fiscal.missingFields : [];
  const fiscalized = invoice.fiscalStatus === "fiscalized" || invoice.fiscalStatus === "success";
  return (
    <section className="detail-panel detail-columns" data-actions-panel="">
      <ActionColumn
        column="sef"
        doneText={isSefSubmitted(invoice.efakturaStatus) ? t("actions.sentToEfaktura") : null}
        ok={Boolean(sef?.ok)}
        label={t("actions.sendToSef")}
        missingLabel={sefMissing.length > 0 ? missingButtonText(t("actions.sendToSef"), sefMissing, t) : null}
        notApplicable={t("actions.efakturaNotApplicable")}
        busy={props.busy}
        onRun={() => props.onSendToSef()}
        onComplete={() => setDialog("sef")}
      />
      <ActionColumn
        column="fiscal"
        doneText={fiscalized ? t("actions.fiscalized") : null}
        ok={Boolean(fiscal?.ok)}
        label={t("actions.fiscalizeReceipt")}
        missingLabel={fiscalMissing.length > 0 ? missingButtonText(t("actions.fiscalizeReceipt"), fiscalMissing, t) : null}
        notApplicable={t("actions.fiscalizationNotApplicable")}
        busy={props.busy}
        onRun={() => props.onFiscalize()}
        onComplete={() => setDialog("fiscalize")}
      />
      {actions?.justSave.ok ? (
        <button type="button" className="btn link" onClick={props.onJustSave}>
          {t("actions.justSaveArchive")}
        </button>
      ) : null}
      {dialog === "sef" ? (
        <SefDialog
          askTin={sefMissing.includes("buyerPib")}
          initialTin={invoice.buyerTin ?? ""}
          onClose={() => setDialog(null)}
          onSubmit={(tin) => {
            setDialog(null);
            props.onSendToSef({ buyerTin: tin });
          }}
        />
      ) : null}
      {dialog === "fiscalize" ? (
        <FiscalizeDialog
          paymentsMissing={fiscalMissing.includes("payments")}
          askType={fiscalMissing.includes("transactionType")}
          initialType={invoice.transactionTypeNumeric ?? invoice.transactionType ?? 0}
          onClose={() => setDialog(null)}
          onSubmit={(type) => {
            setDialog(null);
            props.onFiscalize({ transactionTypeNumeric: type });
          }}
        />
      ) : null}
    </section>
  );
}

function sefStatusText(status: string, t: (key: string) => string): string {
  const label = sefLabel(status);
  return label.key ? t(`invoices.${label.key}`) : (label.text ?? status);
}

function SefDialog(props: { askTin: boolean; initialTin: string; onClose: () => void; onSubmit: (tin: string) => void }) {
  const t = useTranslations("pos");
  const [tin, setTin] = useState(props.initialTin);
  const blocked = props.askTin && tin.trim() === "";
  return (
    <DetailDialog open onClose={props.onClose} title={t("actionsModal.efaktura.title")} description={t("actionsModal.efaktura.description")} marker="data-sef-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!blocked) {
            props.onSubmit(tin.trim());
          }
        }}
      >
        {props.askTin ? (
          <div className="field">
            <label htmlFor="sef-buyer-tin">{t("actionsModal.efaktura.buyerPib")}</label>
            <input id="sef-buyer-tin" required value={tin} placeholder={t("actionsModal.efaktura.buyerPibPlaceholder")} onChange={(e) => setTin(e.target.value)} inputMode="numeric" />
          </div>
        ) : null}
        <footer className="sheet-footer">
          <button type="button" className="btn" onClick={props.onClose}>
            {t("actionsModal.cancel")}
          </button>
          <button type="submit" className="btn primary" disabled={blocked}>
            {t("actionsModal.efaktura.submit")}
          </button>
        </footer>
      </form>
    </DetailDialog>
  );
}

function FiscalizeDialog(props: { paymentsMissing: boolean; askType: boolean; initialType: number; onClose: () => void; onSubmit: (type: number) => void }) {
  const t = useTranslations("pos");
  const [type, setType] = useState(props.initialType === 1 ? 1 : 0);
  return (
    <DetailDialog open onClose={props.onClose} title={t("actionsModal.fiscalize.title")} description={t("actionsModal.fiscalize.description")} marker="data-fiscalize-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!props.paymentsMissing) {
            props.onSubmit(type);
          }
        }}
      >
        {props.paymentsMissing ? (
          <p className="form-error" role="alert" data-payments-required="">
            {t("actionsModal.fiscalize.paymentsRequired")}
          </p>
        ) : null}
        {props.askType ? (
          <div className="field">
            <label htmlFor="fiscalize-transaction-type">{t("actionsModal.fiscalize.transactionType")}</label>
            <select id="fiscalize-transaction-type" value={type} onChange={(e) => setType(Number(e.target.value))}>
              <option value={0}>{t("actionsModal.fiscalize.sale")}</option>
              <option value={1}>{t("actionsModal.fiscalize.refund")}</option>
            </select>
          </div>
        ) : null}
        <footer className="sheet-footer">
          <button type="button" className="btn" onClick={props.onClose}>
            {t("actionsModal.cancel")}
          </button>
          <button type="submit" className="btn primary" disabled={props.paymentsMissing}>
            {t("actionsModal.fiscalize.submit")}
          </button>
        </footer>
      </form>
    </DetailDialog>
  );
}

function DecisionDialog(props: { accepted: boolean; onClose: () => void; onDecide: (accepted: boolean, comment: string) => Promise<boolean> }) {
  const t = useTranslations("pos");
  const [comment, setComment] = useState("");
  const [running, setRunning] = useState(false);
  const base = props.accepted ? "acceptPurchaseModal" : "rejectPurchaseModal";
  const blocked = !props.accepted && comment.trim() === "";
  return (
    <DetailDialog open onClose={props.onClose} title={t(`${base}.title`)} description={t(`${base}.description`)} locked={running} marker="data-decision-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (blocked || running) {
            return;
          }
          setRunning(true);
          void props.onDecide(props.accepted, comment).then((done) => {
            setRunning(false);
            if (done) {
              props.onClose();
            }
          });
        }}
      >
        <div className="field">
          <label htmlFor="decision-comment">{t(`${base}.commentLabel`)}</label>
          <textarea id="decision-comment" value={comment} required={!props.accepted} placeholder={t(`${base}.commentPlaceholder`)} onChange={(e) => setComment(e.target.value)} />
        </div>
        <footer className="sheet-footer">
          <button type="button" className="btn" onClick={props.onClose} disabled={running}>
            {t(`${base}.cancel`)}
          </button>
          <button type="submit" className="btn primary" disabled={blocked || running}>
            {running ? t(props.accepted ? "actions.accepting" : "actions.rejecting") : t(`${base}.confirm`)}
          </button>
        </footer>
      </form>
    </DetailDialog>
  );
}

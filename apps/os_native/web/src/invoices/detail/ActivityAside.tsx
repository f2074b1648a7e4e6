// The aside of the open document: what it waits for next, with the e-mail or reminder action, and
// its history; the e-mail dialog sends the invoice or a reminder to a trimmed address.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import { api } from "../../app/services";
import { queryKey } from "../../contract/client";
import { toastNotices } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { shortDate } from "../list/dates";
import { DetailDialog } from "./DetailDialog";
import { nextStep, plausibleEmail } from "./rules";
import type { DetailInvoice } from "./services";

const timeText = (at: Date | string) => {
  const d = at instanceof Date ? at : new Date(at);
  return Number.isNaN(d.getTime()) ? "" : `${shortDate(d)} ${d.toLocaleTimeString("sr-RS", { timeZone: "Europe/Belgrade", hour: "2-digit", minute: "2-digit" })}`;
};

export function activityKey(id: string) {
  return queryKey("pos.getInvoiceActivity", { id });
}

export function ActivityAside(props: { invoice: DetailInvoice; emailOpen: "invoice" | "reminder" | null; onEmail: (kind: "invoice" | "reminder" | null) => void }) {
  const t = useTranslations("pos");
  const { invoice } = props;
  // Read again whenever the document's state, SEF, fiscal or payment status changes.
  const activity = useQuery({
    queryKey: [...activityKey(invoice.id), invoice.state, invoice.efakturaStatus ?? "", invoice.fiscalStatus ?? "", invoice.paymentStatus ?? ""],
    queryFn: () => api.pos.getInvoiceActivity({ id: invoice.id }),
    retry: false,
  });
  const events = activity.data?.events ?? [];
  const step = nextStep({ ...invoice, events }, new Date());
  const lastMail = [...events].reverse().find((e) => e.kind === "emailed" || e.kind === "reminder_sent");
  const emailEnabled = activity.data?.emailEnabled ?? false;
  return (
    <aside className="detail-aside" data-detail-aside="">
      {step ? (
        <section className="detail-panel" data-next-step={step.title}>
          <h3>{t(`invoices.${step.title}`, step.values)}</h3>
          {step.detail ? <p>{step.detail}</p> : step.desc ? <p>{t(`invoices.${step.desc}`, step.values)}</p> : null}
          {step.action ? (
            <button
              type="button"
              className="btn primary"
              disabled={!emailEnabled}
              title={emailEnabled ? undefined : t("invoices.emailNotConfigured")}
              onClick={() => props.onEmail(step.action === "reminder" ? "reminder" : "invoice")}
              data-next-action={step.action}
            >
              {t(step.action === "reminder" ? "invoices.sendReminder" : "invoices.sendEmail")}
            </button>
          ) : null}
          {lastMail ? <p className="muted">{t("invoices.lastEmailed", { date: shortDate(lastMail.at) })}</p> : null}
        </section>
      ) : null}
      {events.length > 0 ? (
        <section className="detail-panel">
          <h3>{t("invoices.activityTitle")}</h3>
          <ol className="history" data-history="">
            {events.map((e, i) => (
              <li key={`${e.kind}-${i}`} data-history-kind={e.kind} aria-current={step?.action && i === events.length - 1 ? "step" : undefined}>
                <strong>{t(`invoices.activity_${e.kind}`)}</strong>
                <span className="muted">
                  {timeText(e.at)}
                  {e.actorName ? ` · ${e.actorName}` : ""}
                </span>
                {e.detail ? <span>{e.kind === "sef_sent" ? t("invoices.activitySefNumber", { number: e.detail }) : e.detail}</span> : null}
              </li>
            ))}
          </ol>
        </section>
      ) : null}
      {props.emailOpen ? <EmailDialog invoiceId={invoice.id} kind={props.emailOpen} buyerEmail={activity.data?.buyer.email ?? null} onClose={() => props.onEmail(null)} /> : null}
    </aside>
  );
}

export function EmailDialog(props: { invoiceId: string; kind: "invoice" | "reminder"; buyerEmail: string | null; onClose: () => void }) {
  const t = useTranslations("pos");
  const queryClient = useQueryClient();
  const [to, setTo] = useState(props.buyerEmail ?? "");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    const address = to.trim();
    try {
      await api.pos.sendInvoiceEmail({ id: props.invoiceId, to: address, kind: props.kind, ...(message.trim() !== "" ? { message } : {}) });
      toastNotices.success(t("invoices.emailSent", { to: address }));
      void queryClient.invalidateQueries({ queryKey: activityKey(props.invoiceId) });
      props.onClose();
    } catch (error) {
      toastNotices.error(error instanceof Error && error.message !== "" ? error.message : t("invoices.emailFailed"));
    } finally {
      setSending(false);
    }
  };
  return (
    <DetailDialog
      open
      onClose={props.onClose}
      locked={sending}
      title={t(props.kind === "reminder" ? "invoices.sendReminder" : "invoices.sendEmail")}
      description={props.buyerEmail ? t("invoices.emailDescription") : t("invoices.emailNoBuyerEmail")}
      marker="data-email-dialog"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (plausibleEmail(to) && !sending) {
            void send();
          }
        }}
      >
        <div className="field">
          <label htmlFor="email-to">{t("invoices.emailTo")}</label>
          <input id="email-to" type="text" inputMode="email" value={to} placeholder="kupac@primer.rs" onChange={(e) => setTo(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="email-message">{t("invoices.emailMessage")}</label>
          <textarea id="email-message" value={message} onChange={(e) => setMessage(e.target.value)} />
        </div>
        <footer className="sheet-footer">
          <button type="button" className="btn" onClick={props.onClose} disabled={sending}>
            {t("invoices.buttonCancel")}
          </button>
          <button type="submit" className="btn primary" disabled={!plausibleEmail(to) || sending}>
            {t("invoices.emailSend")}
          </button>
        </footer>
      </form>
    </DetailDialog>
  );
}

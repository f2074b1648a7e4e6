// A final document on a narrow screen before all its actions are asked for: number, badges, total,
// counterparty, dates, three tiles (PDF, send, duplicate) and the lines.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";

import { api } from "../../app/services";
import { Badge } from "../../blocks/parts";
import { useTranslations } from "../../i18n/MessageProvider";
import { paymentBadge } from "../list/badges";
import { shortDate } from "../list/dates";
import { PdfPreview } from "../list/PdfPreview";
import { money2 } from "../money";
import { activityKey, EmailDialog } from "./ActivityAside";
import type { DetailInvoice } from "./services";

// The reminder when the invoice is overdue and not paid in full, else the invoice itself.
export function sendKind(invoice: Pick<DetailInvoice, "paymentStatus" | "dueDate" | "issuedAt">, now: Date): "invoice" | "reminder" {
  const badge = paymentBadge({ paymentStatus: invoice.paymentStatus ?? null, dueDate: invoice.dueDate ?? null, issuedAt: invoice.issuedAt }, now);
  return badge?.overdue && (invoice.paymentStatus === "unpaid" || invoice.paymentStatus === "partially_paid") ? "reminder" : "invoice";
}

export function NarrowDetail(props: { invoice: DetailInvoice; busy: boolean; onAllActions: () => void; onDuplicate: () => void }) {
  const t = useTranslations("pos");
  const { invoice } = props;
  const [pdf, setPdf] = useState(false);
  const [email, setEmail] = useState<"invoice" | "reminder" | null>(null);
  const activity = useQuery({
    queryKey: [...activityKey(invoice.id), invoice.state, invoice.efakturaStatus ?? "", invoice.fiscalStatus ?? "", invoice.paymentStatus ?? ""],
    queryFn: () => api.pos.getInvoiceActivity({ id: invoice.id }),
    retry: false,
  });
  const items = invoice.items ?? [];
  const sum = items.reduce((s, i) => s + Number(i.totalAmount), 0);
  const total = Math.abs(sum - Number(invoice.amount)) >= 0.01 ? Number(invoice.amount) : sum;
  const purchase = invoice.direction === "purchase";
  const counterparty = purchase ? `${t("invoices.supplier")}: ${invoice.supplierName || invoice.supplierTin || ""}` : (activity.data?.buyer.name ?? invoice.buyerTin ?? "");
  const badge = paymentBadge({ paymentStatus: invoice.paymentStatus ?? null, dueDate: invoice.dueDate ?? null, issuedAt: invoice.issuedAt }, new Date());
  const emailEnabled = activity.data?.emailEnabled ?? false;
  const canSend = invoice.state === "final" && !purchase;
  return (
    <section className="narrow-detail" data-narrow-detail="">
      <header className="detail-panel-head">
        <h3>{invoice.documentNumber || t("invoices.detailUntitled")}</h3>
        <button type="button" className="btn primary" onClick={props.onAllActions} data-all-actions="">
          {t("invoices.detailAllActions")}
        </button>
      </header>
      <div className="detail-badges">
        <Badge variant="neu">{t(invoice.type === "credit_note" ? "invoices.sefDocumentTypeCreditNote" : "invoices.detailsTypeInvoice")}</Badge>
        {badge ? <Badge variant={badge.tone}>{`${t(`invoices.${badge.key}`)}${badge.overdue ? ` · ${t("invoices.paymentStatusOverdue")}` : ""}`}</Badge> : null}
      </div>
      <p className="narrow-detail-total" data-summary-total="">
        {`${money2(total)} ${invoice.currency && invoice.currency !== "RSD" ? invoice.currency : t("invoices.currencyRsd")}`}
      </p>
      {counterparty ? <p>{counterparty}</p> : null}
      <p className="muted">
        {t("invoices.detailIssued", { date: shortDate(invoice.issuedAt) })}
        {invoice.paymentStatus ? ` · ${t("invoices.detailDue", { date: shortDate(invoice.dueDate || invoice.issuedAt) })}` : ""}
      </p>
      <div className="narrow-tiles">
        <button type="button" className="btn" onClick={() => setPdf(true)}>
          {t("invoices.detailPdf")}
        </button>
        {canSend ? (
          <button type="button" className="btn" disabled={!emailEnabled} title={emailEnabled ? undefined : t("invoices.emailNotConfigured")} onClick={() => setEmail(sendKind(invoice, new Date()))} data-tile-send="">
            {t("invoices.detailSend")}
          </button>
        ) : null}
        <button type="button" className="btn" disabled={props.busy} onClick={props.onDuplicate}>
          {t("invoices.detailDuplicate")}
        </button>
      </div>
      <ul className="payment-list">
        {items.map((item) => (
          <li key={item.id}>
            <span>
              <strong>{item.itemName}</strong> {`${item.quantity}${item.unit ? ` ${item.unit}` : ""} × ${money2(Number(item.unitPrice))}`}
              {item.discountPercent && Number(item.discountPercent) > 0 ? ` −${item.discountPercent}%` : ""} {`· ${t("invoices.wizardSummaryVat")} ${item.tax}`}
            </span>
            <strong>{money2(Number(item.totalAmount))}</strong>
          </li>
        ))}
      </ul>
      {pdf ? <PdfPreview row={invoice as never} onClose={() => setPdf(false)} /> : null}
      {email ? <EmailDialog invoiceId={invoice.id} kind={email} buyerEmail={activity.data?.buyer.email ?? null} onClose={() => setEmail(null)} /> : null}
    </section>
  );
}

// The read-only facts of a fiscal receipt (time, device, types, payments, customer) and the view of
// one of its stored fiscal operations (a copy or a refund), whose refund can be copied again.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";

import { api, sessionToken } from "../../app/services";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { ReceiptActions } from "../../documents/fiscalReceipt/ReceiptActions";
import { fiscalActions } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { sdcTypeCode } from "../list/badges";
import { refreshInvoices, type DetailInvoice } from "./services";

const INVOICE_TYPES = ["normal", "proforma", "copy", "training", "advance"] as const;
const PAYMENT_TYPES = ["other", "cash", "card", "check", "wireTransfer", "voucher", "mobileMoney"] as const;
const DEVICE_NAMES: Record<string, string> = { "e-sdc": "E-SDC", "v-sdc": "V-SDC" };

export const deviceName = (type: string | null | undefined) => (type ? (DEVICE_NAMES[type] ?? type.toUpperCase()) : "SDC");
export const isFiscalized = (s: string | null | undefined) => s === "fiscalized" || s === "success";
export const statusKey = (s: string | null | undefined) =>
  isFiscalized(s) ? "invoices.previewStatusFiscalized" : s === "failed" ? "invoices.previewStatusFailed" : s === "cancelled" ? "invoices.previewStatusCancelled" : "invoices.previewStatusPending";

// Day/month/year and the time with seconds, in Belgrade.
export function timeWithSeconds(at: Date | string | null | undefined): string {
  if (!at) {
    return "—";
  }
  const d = at instanceof Date ? at : new Date(at);
  if (Number.isNaN(d.getTime())) {
    return "—";
  }
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Belgrade", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false })
      .formatToParts(d)
      .map((p) => [p.type, p.value]),
  );
  return `${parts.day}/${parts.month}/${parts.year} ${parts.hour}:${parts.minute}:${parts.second}`;
}

const typeName = (t: (key: string) => string, invoiceType: number | null | undefined) => t(`invoices.sdcInvoiceType.${INVOICE_TYPES[invoiceType ?? 0] ?? "normal"}`);
const transactionName = (t: (key: string) => string, transactionType: number | null | undefined) => t(`invoices.sdcTransactionType.${transactionType === 1 ? "refund" : "sale"}`);

export function FiscalReceiptFacts({ invoice }: { invoice: DetailInvoice }) {
  const t = useTranslations("pos");
  const signed = isFiscalized(invoice.fiscalStatus);
  const paid = (invoice.payments ?? []).filter((p) => p.amount > 0);
  const payments = paid.map((p) => {
    const name = t(`invoices.sdcPaymentType.${PAYMENT_TYPES[p.paymentType] ?? "other"}`);
    return paid.length > 1 ? `${name} ${p.amount.toFixed(2)}` : name;
  });
  const customer = [
    invoice.buyerTin ? `PIB: ${invoice.buyerTin}` : null,
    invoice.buyerIdentificationValue ? `${invoice.buyerIdentificationKind ?? ""}: ${invoice.buyerIdentificationValue}` : null,
    invoice.buyerOptionalFieldValue ? `${invoice.buyerOptionalFieldKind ?? ""}: ${invoice.buyerOptionalFieldValue}` : null,
  ].filter((v): v is string => v !== null);
  return (
    <dl className="facts" data-receipt-facts="">
      <div className="fact">
        <dt>{t("invoices.previewFiscalizedAt")}</dt>
        <dd>{timeWithSeconds(invoice.fiscalizedAt ?? invoice.issuedAt)}</dd>
      </div>
      <div className="fact">
        <dt>{t("invoices.previewDevice")}</dt>
        <dd data-receipt-device={signed ? "active" : "inactive"}>
          <span className={signed ? "status-dot on" : "status-dot"} aria-hidden="true" /> {t(signed ? "invoices.previewDeviceActive" : "invoices.previewDeviceInactive", { device: deviceName(invoice.sdcType) })}
        </dd>
      </div>
      <div className="fact">
        <dt>{t("invoices.invoiceType")}</dt>
        <dd>{`${typeName(t, invoice.invoiceType)} · ${transactionName(t, invoice.transactionTypeNumeric ?? invoice.transactionType)}`}</dd>
      </div>
      {payments.length > 0 ? (
        <div className="fact">
          <dt>{t("invoices.paymentsTitle")}</dt>
          <dd>{payments.join(", ")}</dd>
        </div>
      ) : null}
      <div className="fact">
        <dt>{t("invoices.fieldCustomer")}</dt>
        <dd>{customer.length > 0 ? customer.join(" · ") : t("invoices.previewCustomerEmpty")}</dd>
      </div>
      {invoice.fiscalNumber ? (
        <div className="fact">
          <dt>{t("invoices.fiscalNumber")}</dt>
          <dd data-fiscal-number="">{invoice.fiscalNumber}</dd>
        </div>
      ) : null}
    </dl>
  );
}

// A stored copy or refund of the receipt; a refund whose copy is allowed can be copied again.
export function FiscalOperationView(props: { rowId: string; onOpenSource: () => void }) {
  const t = useTranslations("pos");
  const [busy, setBusy] = useState(false);
  const row = useQuery({ queryKey: queryKey("pos.getFiscalInvoiceRow", { id: props.rowId }), queryFn: () => api.pos.getFiscalInvoiceRow({ id: props.rowId }), retry: false });
  if (row.isPending) {
    return <p>{t("actions.loading")}</p>;
  }
  if (row.isError) {
    return (
      <p className="form-error" role="alert">
        {t("invoices.formLoadFailed")} {row.error.message}
      </p>
    );
  }
  const op = row.data;
  const refund = op.sdcOperationType === "refund" || op.sdcOperationType === "copy_refund";
  const code = op.sdcTypeCode ?? sdcTypeCode(op.invoiceType ?? undefined, op.transactionType ?? undefined);
  const copyOk = op.actions?.copy?.ok === true;
  const copy = async () => {
    setBusy(true);
    try {
      await fiscalActions().run("copyOperation", op.invoiceId, { sourceOperationId: op.id });
    } finally {
      setBusy(false);
      refreshInvoices();
    }
  };
  return (
    <section className="detail-panel" data-fiscal-operation={op.sdcOperationType ?? ""}>
      <h3>{`${t(refund ? "actions.refund" : "actions.copy")} — ${t("invoices.previewTitle")}`}</h3>
      <div className="detail-badges">
        {code ? <Badge variant="info">{code}</Badge> : null}
        <span>{`${typeName(t, op.invoiceType)} · ${transactionName(t, op.transactionType)}`}</span>
        <Badge variant={isFiscalized(op.status) ? "ok" : op.status === "failed" ? "bad" : "warn"}>{t(statusKey(op.status))}</Badge>
      </div>
      <dl className="facts">
        <div className="fact">
          <dt>{t("invoices.previewFiscalizedAt")}</dt>
          <dd>{timeWithSeconds(op.fiscalizedAt ?? op.createdAt)}</dd>
        </div>
        <div className="fact">
          <dt>{t("invoices.fiscalNumber")}</dt>
          <dd>{op.fiscalNumber ?? "—"}</dd>
        </div>
        <div className="fact">
          <dt>{t("invoices.amount")}</dt>
          <dd>{`${Number(op.amount).toFixed(2)} ${t("invoices.currencyRsd")}`}</dd>
        </div>
        {op.referentDocumentNumber ? (
          <div className="fact">
            <dt>{t("invoices.referentNumber")}</dt>
            <dd>{`${op.referentDocumentNumber}${op.referentDocumentDT ? ` · ${timeWithSeconds(op.referentDocumentDT)}` : ""}`}</dd>
          </div>
        ) : null}
      </dl>
      {op.fiscalJournal ? (
        <>
          <pre className="receipt-journal">{op.fiscalJournal}</pre>
          <ReceiptActions journal={op.fiscalJournal} qrCode={op.fiscalQrCode} fiscalNumber={op.fiscalNumber} client={api} invoiceId={op.invoiceId} token={() => sessionToken.getToken()} />
        </>
      ) : null}
      <div className="detail-actions">
        <button type="button" className="btn" onClick={props.onOpenSource} data-open-source="">
          {t("invoices.openSourceInvoice")}
        </button>
        {refund && copyOk ? (
          <button type="button" className="btn" disabled={busy} onClick={() => void copy()} data-copy-operation="">
            {t("actions.copy")}
          </button>
        ) : null}
      </div>
    </section>
  );
}

// The payments of a document whose payment is followed: the amounts, the add form ("," accepted,
// today in Belgrade, bank transfer by default), the list with delete, and bank matching with the
// suggested lines and a search of the unmatched ones.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { api } from "../../app/services";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { toastNotices } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { belgradeDate, paymentBadge } from "../list/badges";
import { shortDate } from "../list/dates";
import { moreThanOwed, paymentInput } from "./rules";
import { refreshInvoices } from "./services";

export const PAYMENT_METHODS = ["bank_transfer", "cash", "card", "compensation", "other"] as const;
const METHOD_KEYS: Record<string, string> = {
  bank_transfer: "invoices.paymentMethodBankTransfer",
  cash: "invoices.paymentMethodCash",
  card: "invoices.paymentMethodCard",
  compensation: "invoices.paymentMethodCompensation",
  other: "invoices.paymentMethodOther",
};
const EMPHASISED = new Set(["reference", "description", "amount_company"]);
const SEARCH_PAUSE_MS = 300;

const two = (v: string | number) => Number(v).toFixed(2);
const messageOf = (error: unknown) => (error instanceof Error && error.message !== "" ? error.message : "");

export function PaymentsSection(props: { invoiceId: string; issuedAt: Date }) {
  const t = useTranslations("pos");
  const queryClient = useQueryClient();
  const key = queryKey("pos.listInvoicePayments", { id: props.invoiceId });
  const state = useQuery({ queryKey: key, queryFn: () => api.pos.listInvoicePayments({ id: props.invoiceId }), retry: false });
  const [form, setForm] = useState<{ amount: string; paidOn: string; method: string; reference: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [matching, setMatching] = useState(false);
  const data = state.data;
  if (!data || data.paymentStatus === null) {
    return null;
  }
  const remaining = Number(data.remaining);
  const changed = () => {
    void queryClient.invalidateQueries({ queryKey: key });
    refreshInvoices();
  };
  const open = (amount: string) => setForm({ amount, paidOn: belgradeDate(new Date()), method: "bank_transfer", reference: "" });
  const submit = async () => {
    if (!form) {
      return;
    }
    const amount = paymentInput(form.amount);
    if (amount === null || form.paidOn === "") {
      toastNotices.error(t("invoices.toastPaymentFailed"));
      return;
    }
    setSaving(true);
    try {
      const reference = form.reference.trim();
      await api.pos.addInvoicePayment({ id: props.invoiceId, amount, paidOn: form.paidOn, method: form.method as (typeof PAYMENT_METHODS)[number], reference: reference === "" ? null : reference });
      toastNotices.success(t("invoices.toastPaymentAdded"));
      setForm(null);
      changed();
    } catch (error) {
      toastNotices.error(messageOf(error) || t("invoices.toastPaymentFailed"));
    } finally {
      setSaving(false);
    }
  };
  const remove = async (paymentId: string) => {
    try {
      await api.pos.deleteInvoicePayment({ id: props.invoiceId, paymentId });
      toastNotices.success(t("invoices.toastPaymentDeleted"));
      changed();
    } catch (error) {
      toastNotices.error(messageOf(error) || t("invoices.toastPaymentFailed"));
    }
  };
  const badge = paymentBadge({ paymentStatus: data.paymentStatus, dueDate: data.dueDate, issuedAt: props.issuedAt }, new Date());
  return (
    <section className="detail-panel" data-payments="">
      <header className="detail-panel-head">
        <h3>{t("invoices.payments")}</h3>
        {badge ? <Badge variant={badge.tone}>{`${t(`invoices.${badge.key}`)}${badge.overdue ? ` · ${t("invoices.paymentStatusOverdue")}` : ""}`}</Badge> : null}
      </header>
      <dl className="facts" data-payment-amounts="">
        <div className="fact">
          <dt>{t("invoices.paymentAmountDue")}</dt>
          <dd>{two(data.amountDue)}</dd>
        </div>
        <div className="fact">
          <dt>{t("invoices.paymentPaid")}</dt>
          <dd data-payment-paid="">{two(data.paidAmount)}</dd>
        </div>
        <div className="fact">
          <dt>{t("invoices.paymentRemaining")}</dt>
          <dd data-payment-remaining="">{two(data.remaining)}</dd>
        </div>
      </dl>
      <div className="detail-actions">
        {remaining > 0 ? (
          <>
            <button type="button" className="btn" onClick={() => setMatching((v) => !v)} aria-pressed={matching} data-payment-connect-bank="">
              {t("invoices.paymentConnectBank")}
            </button>
            <button type="button" className="btn" onClick={() => open(two(data.remaining).replace(".", ","))}>
              {t("invoices.paymentAddRemaining")}
            </button>
          </>
        ) : null}
        {remaining > 0 || data.paymentStatus === "overpaid" ? (
          <button type="button" className="btn" onClick={() => open(remaining > 0 ? two(data.remaining).replace(".", ",") : "")} data-payment-add="">
            {t("invoices.paymentAdd")}
          </button>
        ) : null}
      </div>
      {form ? (
        <form
          className="payment-form"
          data-payment-form=""
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <div className="field">
            <label htmlFor="payment-amount">{t("invoices.paymentAmount")}</label>
            <input id="payment-amount" inputMode="decimal" value={form.amount} onChange={(e) => setForm({ ...form, amount: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="payment-date">{t("invoices.paymentDate")}</label>
            <input id="payment-date" type="date" value={form.paidOn} onChange={(e) => setForm({ ...form, paidOn: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="payment-method">{t("invoices.paymentMethod")}</label>
            <select id="payment-method" value={form.method} onChange={(e) => setForm({ ...form, method: e.target.value })}>
              {PAYMENT_METHODS.map((m) => (
                <option key={m} value={m}>
                  {t(METHOD_KEYS[m]!)}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="payment-reference">{t("invoices.paymentReference")}</label>
            <input id="payment-reference" value={form.reference} onChange={(e) => setForm({ ...form, reference: e.target.value })} />
          </div>
          <footer className="sheet-footer">
            <button type="button" className="btn" onClick={() => setForm(null)} disabled={saving}>
              {t("invoices.buttonCancel")}
            </button>
            <button type="submit" className="btn primary" disabled={saving}>
              {t("invoices.paymentSave")}
            </button>
          </footer>
        </form>
      ) : null}
      {data.payments.length > 0 ? (
        <ul className="payment-list" data-payment-list="">
          {data.payments.map((p) => (
            <li key={p.id} data-payment-row="">
              <span>{shortDate(p.paidOn)}</span>
              <span>{METHOD_KEYS[p.method] ? t(METHOD_KEYS[p.method]!) : p.method}</span>
              {p.reference ? <span>{p.reference}</span> : null}
              {p.bankTransactionId ? <Badge variant="info">{t("invoices.paymentFromBankStatement")}</Badge> : null}
              <strong>{two(p.amount)}</strong>
              <button type="button" className="btn link" onClick={() => void remove(p.id)} aria-label={t("invoices.paymentDelete")} data-payment-delete="">
                {t("invoices.paymentDelete")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {matching && remaining > 0 ? <BankMatching invoiceId={props.invoiceId} remaining={data.remaining} onMatched={changed} /> : null}
    </section>
  );
}

function BankMatching(props: { invoiceId: string; remaining: string; onMatched: () => void }) {
  const t = useTranslations("pos");
  const [search, setSearch] = useState("");
  const [term, setTerm] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setTerm(search.trim()), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [search]);
  const suggested = useQuery({
    queryKey: queryKey("banking.suggestBankTransactionsForInvoice", { invoiceId: props.invoiceId }),
    queryFn: () => api.banking.suggestBankTransactionsForInvoice({ invoiceId: props.invoiceId }),
    retry: false,
  });
  const direction = suggested.data?.direction;
  const unmatched = useQuery({
    queryKey: queryKey("banking.listUnmatchedBankTransactions", { direction, search: term, limit: 10 }),
    queryFn: () => api.banking.listUnmatchedBankTransactions({ ...(direction ? { direction } : {}), search: term, limit: 10 }),
    enabled: term !== "" && direction !== undefined,
    retry: false,
  });
  const connect = async (id: string) => {
    setBusy(id);
    try {
      await api.banking.matchBankTransaction({ id, invoiceId: props.invoiceId });
      toastNotices.success(t("invoices.paymentBankConnected"));
      props.onMatched();
    } catch (error) {
      toastNotices.error(`${translationsBank(t)}: ${messageOf(error)}`);
    } finally {
      setBusy(null);
    }
  };
  type Line = { id: string; amount: string; counterpartyName: string | null; purpose: string | null; statement: { statementNumber: string; statementDate: string }; reason?: string };
  const lines: Line[] = term !== "" ? ((unmatched.data?.items ?? []) as Line[]) : ((suggested.data?.items ?? []) as Line[]);
  return (
    <div className="bank-matching" data-bank-matching="">
      <div className="field">
        <label htmlFor="bank-search">{t("invoices.paymentBankSearch")}</label>
        <input id="bank-search" type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      {lines.length === 0 ? <p className="muted">{suggested.isPending ? t("actions.loading") : t("invoices.paymentBankNone")}</p> : null}
      <ul className="payment-list">
        {lines.map((l) => (
          <li key={l.id} data-bank-line={l.id} className={l.reason && EMPHASISED.has(l.reason) ? "emphasised" : undefined}>
            <span>
              {t("invoices.paymentBankStatement", { number: l.statement.statementNumber })} · {shortDate(l.statement.statementDate)}
            </span>
            <span>{l.counterpartyName ?? ""}</span>
            {l.reason ? <Badge variant={EMPHASISED.has(l.reason) ? "ok" : "neu"}>{t(`bankStatements.reasonShort.${l.reason}`)}</Badge> : null}
            <strong>{two(l.amount)}</strong>
            {moreThanOwed(l.amount, props.remaining) ? <Badge variant="warn">{t("invoices.paymentBankMoreThanOwed")}</Badge> : null}
            <button type="button" className="btn" disabled={busy !== null} onClick={() => void connect(l.id)} data-bank-connect="">
              {t("invoices.paymentBankConnect")}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

const translationsBank = (t: (key: string) => string) => t("bankStatements.matchError");

// One advance order in a side sheet: its summary, its lines (with the lock once an advance was
// issued), the documents paid and refunded on it, and its buttons; the settle view takes the
// payment method of the closing sale and runs the settle.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Lock } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { SideSheet } from "../../blocks/CrudPageLayout";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { slashDate } from "../../manager/rules";
import { formatQuantity } from "../money";
import { ALL_PAYMENT_TYPES, PAYMENT_TYPE_KEYS } from "../payments";
import { useAmount } from "./format";
import { canAddPayment, canCancel, canSettle, historyLabel, refundable, STATUS_BADGES } from "./rules";
import { processDeps, refreshAdvances, refundAdvance } from "./services";
import { settleOrder, SETTLE_FAILED, type OrderDetail } from "./settle";

export interface OrderSheetProps {
  orderId: string | null;
  startInSettle?: boolean;
  onClose: () => void;
  onNewPayment: (orderId: string) => void;
}

export function OrderSheet(props: OrderSheetProps) {
  const t = useTranslations("pos");
  const open = props.orderId !== null;
  return (
    <SideSheet open={open} onOpenChange={(next) => !next && props.onClose()} title={t("advances.detailTitle")} description={t("advances.detailDescription")} marker="data-advance-sheet" style={{ width: "min(640px, 100vw)" }}>
      {props.orderId ? <OrderBody key={props.orderId} orderId={props.orderId} startInSettle={props.startInSettle ?? false} onClose={props.onClose} onNewPayment={props.onNewPayment} /> : null}
    </SideSheet>
  );
}

function OrderBody(props: { orderId: string; startInSettle: boolean; onClose: () => void; onNewPayment: (orderId: string) => void }) {
  const t = useTranslations("pos");
  const amount = useAmount();
  const client = useQueryClient();
  const [view, setView] = useState<"detail" | "settle">(props.startInSettle ? "settle" : "detail");
  const [busy, setBusy] = useState(false);
  const [paymentType, setPaymentType] = useState("1");
  const detail = useQuery({ queryKey: queryKey("pos.getAdvanceOrder", { id: props.orderId }), queryFn: () => api.pos.getAdvanceOrder({ id: props.orderId }) });
  const order = detail.data;

  // A settle asked for from outside waits until the order is known to be fully paid.
  useEffect(() => {
    if (order && view === "settle" && !canSettle(order) && !busy) {
      setView("detail");
    }
  }, [order, view, busy]);

  if (detail.isPending) {
    return <p className="muted">{t("advances.detailLoading")}</p>;
  }
  if (detail.isError || !order) {
    return (
      <p className="form-error" role="alert">
        {t("advances.detailLoadFailed", { message: detail.error?.message ?? "" })}
      </p>
    );
  }

  const cancel = async () => {
    setBusy(true);
    try {
      await api.pos.cancelAdvanceOrder({ id: order.id });
      toast.success(t("advances.orderCancelled"));
      void refreshAdvances();
      props.onClose();
    } catch (error) {
      toast.error((error instanceof Error && error.message) || t("advances.cancelFailed"));
    } finally {
      setBusy(false);
    }
  };

  const refund = async (invoiceId: string) => {
    setBusy(true);
    try {
      await refundAdvance(invoiceId);
    } finally {
      await refreshAdvances();
      setBusy(false);
    }
  };

  const settle = async (current: OrderDetail) => {
    setBusy(true);
    try {
      const outcome = await settleOrder(current, Number(paymentType), {
        ...processDeps,
        settleAdvanceOrder: (input) => api.pos.settleAdvanceOrder(input),
        refresh: () => refreshAdvances(),
        leaveSettleView: () => setView("detail"),
      });
      if (outcome.ok) {
        toast.success(t("advances.orderSettled"));
      } else if (!outcome.shown) {
        toast.error(outcome.key ? t(outcome.key) : outcome.message && outcome.message !== SETTLE_FAILED ? outcome.message : t("advances.settleFailed"));
      }
    } finally {
      void client.invalidateQueries({ queryKey: queryKey("pos.getAdvanceOrder", { id: current.id }) });
      setBusy(false);
    }
  };

  const summary = t("advances.detailSummary", { total: amount(order.totalAmount), paid: amount(order.advancePaid), remaining: amount(order.remaining) });
  const header = (
    <header className="advance-sheet-head">
      <Badge variant={STATUS_BADGES[order.status]}>
        <span data-advance-status={order.status}>{t(`advances.status.${order.status}`)}</span>
      </Badge>
      <p data-advance-summary="">{summary}</p>
    </header>
  );

  if (view === "settle") {
    return (
      <div className="advance-sheet" data-settle-view="">
        {header}
        <h3>{t("advances.detailSettleTitle")}</h3>
        <dl className="advance-settle-sums">
          <dt>{t("advances.detailOrderTotal")}</dt>
          <dd>
            {amount(order.totalAmount)} {t("invoices.currencyRsd")}
          </dd>
          <dt>{t("advances.detailAdvancesPaid")}</dt>
          <dd>
            {amount(order.advancePaid)} {t("invoices.currencyRsd")}
          </dd>
        </dl>
        <div className="field">
          <label htmlFor="settle-payment-type">{t("advances.detailPaymentMethod")}</label>
          <select id="settle-payment-type" value={paymentType} onChange={(e) => setPaymentType(e.target.value)}>
            {ALL_PAYMENT_TYPES.map((type) => (
              <option key={type} value={String(type)}>
                {t(`invoices.sdcPaymentType.${PAYMENT_TYPE_KEYS[type]}`)}
              </option>
            ))}
          </select>
        </div>
        <p className="field-hint">{t("advances.detailSettleExplain", { amount: amount(order.totalAmount) })}</p>
        <footer className="sheet-footer">
          <button type="button" className="btn" disabled={busy} onClick={() => setView("detail")}>
            {t("advances.detailBack")}
          </button>
          <button type="button" className="btn primary" disabled={busy} onClick={() => void settle(order)} data-settle-run="">
            {busy ? t("advances.detailSettling") : t("advances.detailSettle")}
          </button>
        </footer>
      </div>
    );
  }

  const locked = order.itemsLockedAt !== null;
  const settleReady = canSettle(order);
  return (
    <div className="advance-sheet" data-order-detail={order.id}>
      {header}
      <section>
        <h3 className="advance-lines-title">
          {t("advances.detailLines")}
          {locked ? <Lock size={14} aria-label={t("advances.detailLocked")} data-lines-lock="" /> : null}
        </h3>
        {locked ? <p className="field-hint">{t("advances.detailLockedHint")}</p> : null}
        <div className="table-scroll">
          <table className="advance-lines">
            <thead>
              <tr>
                <th>{t("advances.lineItem")}</th>
                <th className="num">{t("advances.lineQuantity")}</th>
                <th className="num">{t("advances.linePrice")}</th>
                <th>{t("advances.lineTax")}</th>
                <th className="num">{t("advances.lineTotal")}</th>
              </tr>
            </thead>
            <tbody>
              {order.items.map((i) => (
                <tr key={i.id}>
                  <td>{i.itemName}</td>
                  <td className="num">{formatQuantity(i.quantity)}</td>
                  <td className="num">{amount(i.unitPrice)}</td>
                  <td>{i.taxLabel}</td>
                  <td className="num">{amount(i.totalAmount)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </section>
      <section>
        <h3>{t("advances.detailHistory")}</h3>
        {order.linkedInvoices.length === 0 ? <p className="muted">{t("advances.detailHistoryEmpty")}</p> : null}
        <ul className="advance-history">
          {order.linkedInvoices.map((i) => (
            <li key={i.id} data-history={i.id}>
              <span className="advance-history-main">
                <strong>{t(historyLabel(i))}</strong>
                <span className="mono">{i.fiscalNumber || "—"}</span>
                <span className="muted">{slashDate(i.issuedAt)}</span>
              </span>
              <span className="advance-history-side">
                <Badge variant="secondary">{i.fiscalStatus ?? i.state}</Badge>
                <span className="num">{amount(i.amount)}</span>
                {refundable(order, i) ? (
                  <button type="button" className="btn" disabled={busy} onClick={() => void refund(i.id)} data-refund-advance={i.id}>
                    {t("advances.detailRefund")}
                  </button>
                ) : null}
              </span>
            </li>
          ))}
        </ul>
      </section>
      <footer className="sheet-footer advance-sheet-buttons">
        <button type="button" className="btn" disabled={busy || !canCancel(order)} onClick={() => void cancel()} data-cancel-order="">
          {t("advances.detailCancelOrder")}
        </button>
        <button type="button" className="btn" disabled={busy || !canAddPayment(order)} onClick={() => props.onNewPayment(order.id)} data-new-payment="">
          {t("advances.detailNewPayment")}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={busy || !settleReady}
          title={t(settleReady ? "advances.detailSettleHintReady" : "advances.detailSettleHintNotReady")}
          onClick={() => setView("settle")}
          data-settle-open=""
        >
          {t("advances.detailSettleShort")}
        </button>
      </footer>
    </div>
  );
}

// How a fiscal receipt is paid: an amount per payment type with "remainder" and "all", extra lines,
// the change or what remains, and the paymentsJson field the form submits.
import { Plus, Trash2 } from "lucide-react";
import { useState } from "react";

import { useTranslations } from "../i18n/MessageProvider";
import { money2, paymentAmount } from "./money";
import { allFor, allowedTypes, blurText, partialLimit, paymentList, paymentSummary, remainderFor, shownTypes, type Amounts, type ExtraLine } from "./paymentEditor";
import { PAYMENT_TYPE_KEYS } from "./payments";

export interface PaymentEditorProps {
  total: number;
  amounts: Amounts;
  onAmounts: (amounts: Record<number, string>) => void;
  extras: readonly ExtraLine[];
  onExtras: (extras: ExtraLine[]) => void;
  restricted?: boolean;
  partial?: boolean;
  allowExtraLines?: boolean;
}

export function PaymentEditor({ total, amounts, onAmounts, extras, onExtras, restricted = false, partial = false, allowExtraLines = false }: PaymentEditorProps) {
  const t = useTranslations("pos");
  const [showMore, setShowMore] = useState(false);
  const allowed = allowedTypes(restricted);
  const shown = shownTypes(allowed, showMore, amounts);
  const list = paymentList(amounts, extras, total, partial);
  const summary = paymentSummary(total, list, partial);
  const typeLabel = (type: number) => t(`invoices.sdcPaymentType.${PAYMENT_TYPE_KEYS[type] ?? "other"}`);
  const type = (value: string, typeNo: number) => {
    let text = value;
    if (partial && paymentAmount(value) > partialLimit(total, amounts, typeNo)) {
      text = partialLimit(total, amounts, typeNo).toFixed(2);
    }
    onAmounts({ ...amounts, [typeNo]: text });
  };
  const summaryKey = summary.kind === "change" ? "invoices.paymentSplitChange" : summary.kind === "unpaid" ? "invoices.paymentSplitUnpaidBalance" : "invoices.paymentSplitRemaining";
  return (
    <section className="payment-editor" data-payment-editor="">
      <h3>{t("invoices.paymentsTitle")}</h3>
      {partial ? <p className="field-hint">{t("invoices.paymentSplitAdvanceHint")}</p> : null}
      {shown.map((typeNo) => (
        <div className="payment-row" key={typeNo} data-payment-type={typeNo}>
          <label htmlFor={`payment-${typeNo}`}>{typeLabel(typeNo)}</label>
          <input
            id={`payment-${typeNo}`}
            type="number"
            step="0.01"
            min="0"
            inputMode="decimal"
            value={amounts[typeNo] ?? ""}
            onChange={(e) => type(e.target.value, typeNo)}
            onBlur={(e) => onAmounts({ ...amounts, [typeNo]: blurText(e.target.value) })}
          />
          <button type="button" className="btn" onClick={() => onAmounts({ ...amounts, [typeNo]: blurText(String(remainderFor(total, amounts, extras, typeNo))) })}>
            {t("invoices.paymentSplitRemainder")}
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => {
              const all = allFor(total, extras, typeNo);
              if (all) {
                onAmounts(all);
              }
            }}
          >
            {t("invoices.paymentSplitAll")}
          </button>
        </div>
      ))}
      {!showMore && shown.length < allowed.length ? (
        <button type="button" className="btn" onClick={() => setShowMore(true)}>
          {t("invoices.paymentSplitShowMore")}
        </button>
      ) : null}
      {allowExtraLines
        ? extras.map((line, i) => (
            <div className="payment-row" key={line.id}>
              <select aria-label={t("invoices.paymentSplitLineType")} value={line.type} onChange={(e) => onExtras(extras.map((l, j) => (j === i ? { ...l, type: e.target.value } : l)))}>
                {allowed.map((typeNo) => (
                  <option key={typeNo} value={String(typeNo)}>
                    {typeLabel(typeNo)}
                  </option>
                ))}
              </select>
              <input
                aria-label={t("invoices.paymentSplitLineAmount")}
                type="number"
                step="0.01"
                min="0"
                value={line.amount}
                onChange={(e) => onExtras(extras.map((l, j) => (j === i ? { ...l, amount: e.target.value } : l)))}
                onBlur={(e) => onExtras(extras.map((l, j) => (j === i ? { ...l, amount: blurText(e.target.value) } : l)))}
              />
              <button type="button" className="icon-button" aria-label={t("invoices.paymentSplitRemoveLine")} onClick={() => onExtras(extras.filter((_, j) => j !== i))}>
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </div>
          ))
        : null}
      {allowExtraLines ? (
        <button type="button" className="btn" onClick={() => onExtras([...extras, { id: `pay-${Date.now()}-${extras.length}`, type: "1", amount: "" }])}>
          <Plus size={14} aria-hidden="true" /> {t("invoices.paymentSplitAddLine")}
        </button>
      ) : null}
      <dl className="payment-summary" data-payment-summary="">
        <dt>{t("invoices.paymentSplitAllocated")}</dt>
        <dd>
          {money2(summary.allocated)} {t("invoices.currencyRsd")}
        </dd>
        <dt>{t(summaryKey)}</dt>
        <dd data-payment-rest={summary.kind}>
          {money2(summary.value)} {t("invoices.currencyRsd")}
        </dd>
      </dl>
      <input type="hidden" name="paymentsJson" value={JSON.stringify(list)} />
    </section>
  );
}

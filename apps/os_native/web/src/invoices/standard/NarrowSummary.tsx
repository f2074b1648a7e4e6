// A saved document on a narrow screen before "edit" is chosen: its number, total, counterparty,
// issue date and lines, read-only.
import { useTranslations } from "../../i18n/MessageProvider";
import { linesOf } from "../editing";
import { formatQuantity, money2, parseNumber } from "../money";
import { RATE_OPTIONS } from "../taxes";
import { belgradeDate } from "./dueDate";
import type { SavedDocument } from "./StandardInvoiceForm";

function dayText(at: Date | string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) {
    return "";
  }
  const [y, m, day] = belgradeDate(d).split("-");
  return `${day}/${m}/${y}`;
}

export function NarrowSummary({ invoice, onEdit, onClose }: { invoice: SavedDocument; onEdit: (() => void) | null; onClose: () => void }) {
  const t = useTranslations("pos");
  const lines = linesOf(invoice, RATE_OPTIONS);
  const sum = lines.reduce((s, l) => s + parseNumber(l.totalAmount), 0);
  const stored = parseNumber(invoice.amount);
  // The lines' sum, or the stored amount when the two differ by 0.01 or more.
  const total = Math.abs(stored - sum) >= 0.01 ? stored : sum;
  const purchase = invoice.direction === "purchase";
  const counterparty = purchase ? `${t("invoices.supplier")}: ${invoice.supplierTin ?? ""}` : (invoice.buyerTin ?? "");
  return (
    <section className="narrow-summary" data-narrow-summary="">
      <header>
        <h1>{invoice.documentNumber || t("invoices.detailUntitled")}</h1>
        <button type="button" className="btn primary" onClick={onEdit ?? onClose}>
          {onEdit ? t("invoices.detailEdit") : t("invoices.previewClose")}
        </button>
      </header>
      <p data-summary-total="">
        <strong>
          {money2(total)} {invoice.currency && invoice.currency !== "RSD" ? invoice.currency : t("invoices.currencyRsd")}
        </strong>
      </p>
      {counterparty ? <p>{counterparty}</p> : null}
      <p>{t("invoices.detailIssued", { date: dayText(invoice.issuedAt) })}</p>
      <ul className="narrow-summary-lines">
        {lines.map((l) => (
          <li key={l.id}>
            <strong>{l.itemName}</strong> {formatQuantity(l.quantity)}
            {l.unit ? ` ${l.unit}` : ""} × {money2(parseNumber(l.unitPrice))}
            {parseNumber(l.discountPercent) > 0 ? ` −${parseNumber(l.discountPercent)}%` : ""} · {t("invoices.wizardSummaryVat")} {l.tax}% <span>{l.totalAmount}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// The Billing tab: the next draft's preview with its warnings and blocked reason, the button that has
// the back end make the invoice draft (never issued here), the billing history and, for a periodic
// engagement, the organisation's automatic-drafts switch.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Banner, StatusPill } from "../blocks/parts";
import { queryKey } from "../contract/client";
import type { EngagementPeriod } from "../contract/engagements";
import type { Infer } from "../contract/schema";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import type { EngagementRow } from "./EngagementsPage";
import { dropWorkQueries, errorMessage, formatHours, formatIsoDate, formatMinorAmount, invoiceAmountMinor, isPeriodic, PERIOD_STATUS_TONES } from "./helpers";

type Period = Infer<typeof EngagementPeriod>;
const BANNERED = new Set(["not_billable", "already_drafted", "no_invoice_item", "invoice_item_no_vat"]);
const WARNINGS = new Set(["missing_rate", "missing_base_amount"]);

export function BillingTab(props: { engagement: EngagementRow; periods: readonly Period[] }) {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const client = useQueryClient();
  const navigate = useNavigate();
  const e = props.engagement;
  const periodic = isPeriodic(e);
  const [creating, setCreating] = useState(false);
  const [savingSetting, setSavingSetting] = useState(false);
  const preview = useQuery({ queryKey: queryKey("engagements.previewPeriod", { id: e.id }), queryFn: () => api.engagements.previewPeriod({ id: e.id }) });
  const settings = useQuery({ queryKey: queryKey("engagements.getSettings", {}), queryFn: () => api.engagements.getSettings({}) });
  const p = preview.data;

  const openInvoice = (invoiceId: string) => void navigate({ to: "/pos/invoices", search: { invoice: invoiceId } as never });
  const draft = async (periodStart?: string) => {
    setCreating(true);
    try {
      const made = await api.engagements.createInvoiceDraft({ id: e.id, ...(periodStart ? { periodStart } : {}) });
      await dropWorkQueries(client);
      toast.success(t("billing.draftCreated"), { action: { label: t("actions.openInvoice"), onClick: () => openInvoice(made.invoiceId) } });
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    } finally {
      setCreating(false);
    }
  };
  const switchAuto = async (on: boolean) => {
    setSavingSetting(true);
    try {
      await api.engagements.updateSettings({ autoDraftInvoices: on });
      await dropWorkQueries(client);
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    } finally {
      setSavingSetting(false);
    }
  };

  const codes = [...new Set((p?.warnings ?? []).map((w) => w.code))].filter((c) => WARNINGS.has(c));
  const blocked = p?.blockedReason ?? null;
  const cardDescription =
    periodic && p?.periodStart && p.periodEnd
      ? [t("billing.periodLabel", { start: formatIsoDate(p.periodStart), end: formatIsoDate(p.periodEnd) }), p.usageStart && p.usageEnd ? t("billing.usageLabel", { start: formatIsoDate(p.usageStart), end: formatIsoDate(p.usageEnd) }) : null]
          .filter(Boolean)
          .join(" · ")
      : t("billing.projectNote");
  const quantityOf = (line: NonNullable<typeof p>["lines"][number]) =>
    line.unit === "h" ? t("hoursShort", { hours: formatHours(line.minutes ?? Math.round(line.quantity * 60), locale) }) : String(line.quantity);

  return (
    <div className="billing-tab" data-billing-tab="">
      <section className="engagement-card" data-next-draft="">
        <h3>{t("billing.preview")}</h3>
        <p className="muted">{cardDescription}</p>
        {preview.isPending ? (
          <span className="skeleton" />
        ) : p && p.lines.length > 0 ? (
          <table className="line-table" data-preview-lines="">
            <thead>
              <tr>
                <th>{t("columns.name")}</th>
                <th className="num">{t("billing.line.quantity")}</th>
                <th className="num">{t("billing.line.price")}</th>
                <th className="num">{t("billing.line.amount")}</th>
              </tr>
            </thead>
            <tbody>
              {p.lines.map((line, i) => (
                <tr key={`${line.kind}-${line.taskId ?? i}`}>
                  <td>{line.name}</td>
                  <td className="num">{quantityOf(line)}</td>
                  <td className="num">{formatMinorAmount(line.unitPrice, p.currency, locale)}</td>
                  <td className="num">{formatMinorAmount(line.total, p.currency, locale)}</td>
                </tr>
              ))}
              <tr>
                <th colSpan={3}>{t("billing.total")}</th>
                <th className="num">{formatMinorAmount(p.total, p.currency, locale)}</th>
              </tr>
            </tbody>
          </table>
        ) : (
          <p className="muted">{t("billing.nothing")}</p>
        )}
        {codes.length > 0 ? <Banner tone="warn">{codes.map((c) => t(`billing.warnings.${c}`)).join(" ")}</Banner> : null}
        {blocked && BANNERED.has(blocked) ? <Banner tone="neu">{t(`billing.blocked.${blocked}`)}</Banner> : null}
        <div className="draft-action">
          <button type="button" className="btn primary" disabled={!p || blocked !== null || creating} onClick={() => void draft()} data-create-draft="">
            {periodic ? t("actions.createDraft") : t("actions.invoiceNow")}
          </button>
          {periodic ? <p className="field-hint">{t("billing.timingNote")}</p> : null}
        </div>
      </section>

      <section className="engagement-card" data-billing-history="">
        <h3>{t("billing.periods")}</h3>
        {props.periods.length === 0 ? (
          <p className="muted">{t("billing.noPeriods")}</p>
        ) : (
          <ul className="period-rows">
            {props.periods.map((period) => {
              const amount = invoiceAmountMinor(period.invoiceAmount);
              return (
                <li key={period.id} data-period={period.id}>
                  <span>{periodic ? t("summary.period", { start: formatIsoDate(period.periodStart), end: formatIsoDate(period.periodEnd) }) : formatIsoDate(period.periodStart)}</span>
                  {period.usedMinutes > 0 ? <span className="muted">{t("summary.usageOf", { used: formatHours(period.usedMinutes, locale), included: formatHours(period.includedMinutes, locale) })}</span> : null}
                  {amount !== null ? <span className="num">{formatMinorAmount(amount, e.currency, locale)}</span> : null}
                  <StatusPill tone={PERIOD_STATUS_TONES[period.status] ?? "neu"}>{t(`billing.periodStatus.${period.status}`)}</StatusPill>
                  {period.invoiceId ? (
                    <button type="button" className="btn sm" onClick={() => openInvoice(period.invoiceId!)}>
                      {t("actions.openInvoice")}
                    </button>
                  ) : period.status === "pending" ? (
                    <button type="button" className="btn sm" disabled={creating} onClick={() => void draft(period.periodStart)}>
                      {t("billing.redraft")}
                    </button>
                  ) : null}
                </li>
              );
            })}
          </ul>
        )}
      </section>

      {periodic ? (
        <section className="engagement-card" data-auto-draft="">
          <label className="check">
            <input type="checkbox" checked={settings.data?.autoDraftInvoices ?? true} disabled={settings.isPending || savingSetting} onChange={(ev) => void switchAuto(ev.target.checked)} />
            {t("billing.autoDraft")}
          </label>
          <p className="field-hint">{t("billing.autoDraftHelp")}</p>
        </section>
      ) : null}
    </div>
  );
}

// "/pos/customers/$partnerId": one partner with its turnover by direction, the last 12 months as a
// bar chart and its invoices. Invoices are matched to partners by PIB, so a partner without one
// shows a banner instead.
import "../styles/blocks.css";
import "./partners.css";

import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import { Bar, BarChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";

import { api } from "../app/services";
import { Banner, SegmentedControl } from "../blocks/parts";
import { queryKey } from "../contract/client";
import type { PartnerTurnover } from "../contract/settings.partners";
import { formattingLocale } from "../i18n/locale";
import { PartnerWork } from "../engagements/PartnerWork";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { RoleBadges, PartnerAvatar } from "./CustomersPage";
import { shownDirections, slashDate, type Direction } from "./helpers";

const CHART_COLOURS: Readonly<Record<Direction, string>> = { sales: "#2563eb", purchase: "#d97706" };
const INVOICE_PAGE = 20;

function money(locale: string, value: number): string {
  return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)} RSD`;
}

function TurnoverCard(props: { title: string; turnover: PartnerTurnover | undefined; locale: string }) {
  const t = useTranslations("settings");
  const data = props.turnover;
  const count = data?.count ?? 0;
  return (
    <section className="card turnover-card" data-turnover-card={props.title}>
      <h3>{props.title}</h3>
      <p className="turnover-total">{data && count > 0 ? money(props.locale, data.total) : t("businessPartners.statsNone")}</p>
      {data && count > 0 ? (
        <dl className="turnover-facts">
          <dt>{t("businessPartners.statsThisYear")}</dt>
          <dd>{money(props.locale, data.yearTotal)}</dd>
          <dt>{t("businessPartners.statsInvoiceCount")}</dt>
          <dd>{count}</dd>
          <dt>{t("businessPartners.statsAverage")}</dt>
          <dd>{money(props.locale, data.total / count)}</dd>
          <dt>{t("businessPartners.statsFirstInvoice")}</dt>
          <dd>{slashDate(data.firstIssuedAt)}</dd>
          <dt>{t("businessPartners.statsLastInvoice")}</dt>
          <dd>{slashDate(data.lastIssuedAt)}</dd>
        </dl>
      ) : null}
    </section>
  );
}

function PartnerInvoices(props: { partnerId: string; locale: string }) {
  const t = useTranslations("settings");
  const [direction, setDirection] = useState<"all" | Direction>("all");
  const [page, setPage] = useState(1);
  const input = { partnerId: props.partnerId, ...(direction === "all" ? {} : { direction }), page, pageSize: INVOICE_PAGE, sortBy: "issuedAt", sortOrder: "desc" as const };
  const list = useQuery({ queryKey: queryKey("pos.listInvoices", input), queryFn: () => api.pos.listInvoices(input), placeholderData: keepPreviousData });
  const rows = (list.data?.data ?? []) as { id: string; documentNumber?: string | null; issuedAt: Date | string; amount: string; direction: string }[];
  const total = list.data?.total ?? 0;
  return (
    <section className="partner-invoices" data-partner-invoices="">
      <header className="partner-invoices-head">
        <h2>{t("businessPartners.invoicesTitle")}</h2>
        <SegmentedControl<"all" | Direction>
          size="sm"
          label={t("businessPartners.invoicesTitle")}
          options={[
            { value: "all", label: t("businessPartners.invoicesAll") },
            { value: "sales", label: t("businessPartners.statsSales") },
            { value: "purchase", label: t("businessPartners.statsPurchases") },
          ]}
          value={direction}
          onChange={(next) => {
            setDirection(next);
            setPage(1);
          }}
        />
      </header>
      {list.isPending ? (
        <span className="skeleton" />
      ) : rows.length === 0 ? (
        <p className="muted">{t("businessPartners.invoicesEmpty")}</p>
      ) : (
        <>
          <ul className="invoice-rows">
            {rows.map((inv) => (
              <li key={inv.id} data-invoice-row={inv.id}>
                <span>{inv.documentNumber ?? "—"}</span>
                <span className="muted">{slashDate(inv.issuedAt)}</span>
                <span className="num">{money(props.locale, Number(inv.amount))}</span>
              </li>
            ))}
          </ul>
          {total > page * INVOICE_PAGE ? (
            <button type="button" className="btn" onClick={() => setPage(page + 1)}>
              →
            </button>
          ) : null}
        </>
      )}
    </section>
  );
}

export default function PartnerPage({ partnerId }: { partnerId: string }) {
  const t = useTranslations("settings");
  const locale = formattingLocale(useLocale());
  const partner = useQuery({ queryKey: queryKey("settings.getBusinessPartner", { id: partnerId }), queryFn: () => api.settings.getBusinessPartner({ id: partnerId }), retry: false });
  const stats = useQuery({ queryKey: queryKey("settings.getBusinessPartnerStats", { id: partnerId }), queryFn: () => api.settings.getBusinessPartnerStats({ id: partnerId }), retry: false });
  const back = (
    <Link to="/pos/customers" className="back-link">
      <ArrowLeft size={14} aria-hidden="true" /> {t("businessPartners.titlePlural")}
    </Link>
  );
  if (partner.isError) {
    return (
      <section className="partner-page" data-partner-page="">
        {back}
        <p className="muted">{t("businessPartners.detailsNotFound")}</p>
      </section>
    );
  }
  const p = partner.data;
  if (!p) {
    return (
      <section className="partner-page" data-partner-page="" aria-busy="true">
        {back}
        <span className="skeleton" />
      </section>
    );
  }
  const subtitle = [
    p.tin ? `${t("businessPartners.tin")} ${p.tin}` : null,
    p.companyId ? `${t("businessPartners.companyId")} ${p.companyId}` : null,
    p.email ?? null,
    p.phone ?? null,
    p.address ?? null,
  ]
    .filter(Boolean)
    .join(" · ");
  const s = stats.data;
  const directions = shownDirections(p.roles, s?.sales.count ?? 0, s?.purchase.count ?? 0);
  const monthly = s?.monthly ?? [];
  const monthLabel = new Intl.DateTimeFormat(locale, { month: "short", year: "2-digit" });
  const chart = monthly.map((m) => ({ label: monthLabel.format(new Date(`${m.month}-01T12:00:00`)), sales: m.sales, purchase: m.purchase }));
  const compact = new Intl.NumberFormat(locale, { notation: "compact" });
  const names: Record<Direction, string> = { sales: t("businessPartners.statsSales"), purchase: t("businessPartners.statsPurchases") };
  return (
    <section className="partner-page" data-partner-page="">
      {back}
      <header className="partner-head">
        <PartnerAvatar name={p.name} subtitle={subtitle} large />
        <RoleBadges roles={p.roles} />
      </header>
      {!p.tin ? (
        <Banner tone="neu">{t("businessPartners.detailsNoTin")}</Banner>
      ) : (
        <>
          <div className="turnover-cards">
            {directions.map((d) => (
              <TurnoverCard key={d} title={names[d]} turnover={d === "sales" ? s?.sales : s?.purchase} locale={locale} />
            ))}
          </div>
          {monthly.some((m) => m.sales !== 0 || m.purchase !== 0) ? (
            <section className="card monthly-card" data-monthly-chart="">
              <h3>{t("businessPartners.statsMonthly")}</h3>
              <p className="muted">{t("businessPartners.statsNetHint")}</p>
              <div style={{ height: 260 }}>
                <ResponsiveContainer width="100%" height={260}>
                  <BarChart data={chart}>
                    <CartesianGrid strokeDasharray="3 3" vertical={false} />
                    <XAxis dataKey="label" fontSize={12} />
                    <YAxis tickFormatter={(v: number) => compact.format(v)} fontSize={12} width={48} />
                    <Tooltip formatter={(value, name) => [money(locale, Number(value)), String(name)]} />
                    {directions.length > 1 ? <Legend /> : null}
                    {directions.map((d) => (
                      <Bar key={d} dataKey={d} name={names[d]} fill={CHART_COLOURS[d]} isAnimationActive={false} />
                    ))}
                  </BarChart>
                </ResponsiveContainer>
              </div>
            </section>
          ) : null}
          <PartnerInvoices partnerId={p.id} locale={locale} />
        </>
      )}
      <PartnerWork partnerId={p.id} partnerName={p.name} />
    </section>
  );
}

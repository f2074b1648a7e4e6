// The home screen "/": the greeting, the key figures of the last 30 days, the sales chart, what needs
// attention and the latest invoices and events, by the organisation's modules; on narrow screens the
// quick actions, the compact lists and the floating "new invoice" button.
import "./dashboard.css";

import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { AlertCircle, AlertTriangle, ChevronRight, FilePlus, Info, Receipt, ScanLine, UserPlus } from "lucide-react";
import { Tabs } from "radix-ui";
import { useMemo, useState } from "react";
import { Bar, BarChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";

import { enabledFeatureKeys } from "../access/features";
import { readManifest } from "../access/routeAccess";
import { useRootSession } from "../app/Root";
import { api } from "../app/services";
import { useNarrow } from "../app/shell/useNarrow";
import { Badge, PageHeader, SegmentedControl, type Tone } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { SEF_STATUS_KEYS, sefTone } from "../invoices/list/badges";
import { BarcodeDialog } from "./BarcodeDialog";
import { CHART_PALETTE } from "./chartPalette";
import {
  attentionItems,
  chartDays,
  dashboardModules,
  dateWindow,
  doubleWindow,
  firstName,
  formatAmount,
  greetingKey,
  invoiceBadge,
  relativeTime,
  revenueOf,
  sefCheckState,
  trendOf,
  trendText,
  type AttentionItem,
} from "./metrics";

const TYPE_KEYS: Readonly<Record<number, string>> = { 0: "normal", 1: "proforma", 2: "copy", 3: "training", 4: "advance" };
type Range = "7" | "30" | "90";

const NEW_INVOICE = { to: "/pos/invoices", search: { direction: "sales", documentKind: "invoice", new: "1" } } as const;

// Read only with a signed-in user: the page may show for a moment while a lost session is found out.
function useFeatureKeys(organizationId: string | null, signedIn: boolean) {
  const features = useQuery({
    queryKey: queryKey("subscriptions.getOrganizationFeatures", {}),
    queryFn: () => api.subscriptions.getOrganizationFeatures({}),
    staleTime: 300_000,
    enabled: signedIn,
  });
  const manifest = organizationId ? readManifest(organizationId) : undefined;
  return enabledFeatureKeys({ data: features.data, failedOrPaused: features.isError || features.fetchStatus === "paused" }, manifest);
}

const ddmmyyyy = (at: Date | string) => {
  const d = at instanceof Date ? at : new Date(at);
  return Number.isNaN(d.getTime()) ? "—" : `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;
};
const money2 = (value: unknown) => {
  const n = Number(value);
  return Number.isFinite(n) ? new Intl.NumberFormat("sr-Latn-RS", { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n) : "—";
};

function Tile(props: { label: string; value: string; unit?: string; badge?: { text: string; tone: Tone } | null; hint?: string; id: string }) {
  return (
    <div className="kpi-tile" data-tile={props.id}>
      <span className="kpi-label">{props.label}</span>
      <span className="kpi-value">
        {props.value}
        {props.unit ? <span className="kpi-unit"> {props.unit}</span> : null}
      </span>
      <span className="kpi-foot">
        {props.badge ? <Badge variant={props.badge.tone}>{props.badge.text}</Badge> : null}
        {props.hint ? <span className="muted">{props.hint}</span> : null}
      </span>
    </div>
  );
}

const TONE_ICONS: Readonly<Record<string, typeof Info>> = { bad: AlertCircle, warn: AlertTriangle, info: Info };

export default function DashboardPage() {
  const t = useTranslations("dashboard");
  const posT = useTranslations("pos");
  const locale = useLocale();
  const fmtLocale = formattingLocale(locale);
  const narrow = useNarrow();
  const navigate = useNavigate();
  const { session } = useRootSession();
  const organizationId = session?.session?.activeOrganizationId ?? null;
  const modules = dashboardModules(useFeatureKeys(organizationId, !!session?.user));
  const [range, setRange] = useState<Range>("30");
  const [scanning, setScanning] = useState(false);
  const shownRange: Range = narrow && range === "90" ? "30" : range;
  // The windows are taken once per render of the day; the clock does not move them mid-screen.
  const now = useMemo(() => new Date(), []);

  const metricsWindow = doubleWindow(30, now);
  const chartWindow = doubleWindow(Number(shownRange), now);
  const metricsChart = useQuery({
    queryKey: queryKey("pos.getInvoiceReportChart", { dateFrom: metricsWindow.from, dateTo: metricsWindow.to }),
    queryFn: () => api.pos.getInvoiceReportChart({ dateFrom: metricsWindow.from, dateTo: metricsWindow.to }),
    enabled: modules.pos,
  });
  const salesChart = useQuery({
    queryKey: queryKey("pos.getInvoiceReportChart", { dateFrom: chartWindow.from, dateTo: chartWindow.to }),
    queryFn: () => api.pos.getInvoiceReportChart({ dateFrom: chartWindow.from, dateTo: chartWindow.to }),
    enabled: modules.pos && !narrow,
  });
  const invoices = useQuery({
    queryKey: queryKey("pos.listInvoices", { page: 1, pageSize: 10 }),
    queryFn: () => api.pos.listInvoices({ page: 1, pageSize: 10 }),
    enabled: modules.pos,
  });
  const summary = useQuery({
    queryKey: queryKey("pos.getDashboardSummary"),
    queryFn: () => api.pos.getDashboardSummary(undefined),
    enabled: modules.pos,
  });
  const events = useQuery({
    queryKey: queryKey("events.listEvents", { page: 1, pageSize: 10 }),
    queryFn: () => api.events.listEvents({ page: 1, pageSize: 10 }),
    enabled: modules.events,
  });

  if (modules.loading) {
    return (
      <div className="dashboard-center">
        <span className="spin" role="status" aria-label={t("keyFigures")}>
          ↻
        </span>
      </div>
    );
  }
  if (!modules.pos && !modules.events) {
    return (
      <div className="dashboard-center" data-dashboard-empty="">
        <p>{t("emptyFeatures")}</p>
        <Link to="/settings" className="btn primary">
          {t("goToSettings")}
        </Link>
      </div>
    );
  }

  const dateLine = new Intl.DateTimeFormat(fmtLocale, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(now);
  const greeting = t(greetingKey(now));
  const name = firstName(session?.user?.name);
  const title = name ? t("greetingWithName", { greeting, name }) : greeting;

  const loading = (modules.pos && (metricsChart.isPending || invoices.isPending)) || (modules.events && events.isPending);
  const data = summary.data;
  const tiles = [];
  if (modules.pos) {
    const { revenue, previous } = revenueOf(metricsChart.data?.series ?? [], now);
    const trend = trendOf(revenue, previous);
    const amount = formatAmount(revenue, t("millionsRsd"));
    tiles.push(
      <Tile key="rev" id="revenue30d" label={t("revenue30d")} value={amount.value} unit={amount.unit} badge={{ text: trendText(trend), tone: trend.direction === "up" ? "ok" : trend.direction === "down" ? "bad" : "neu" }} hint={t("revenueVsPrevious")} />,
    );
    const issued = data?.issued.total ?? invoices.data?.total ?? 0;
    tiles.push(
      <Tile
        key="iss"
        id="issuedInvoices"
        label={t("issuedInvoices")}
        value={new Intl.NumberFormat(fmtLocale).format(issued)}
        unit={t("issuedInvoicesHint")}
        badge={data ? { text: t("issuedInvoicesDelta", { count: data.issued.last30Days }), tone: data.issued.last30Days > 0 ? "ok" : "neu" } : null}
        {...(data ? { hint: t("issuedInvoicesPeriod") } : {})}
      />,
    );
    if (data) {
      const r = data.receivables;
      const open = formatAmount(r.openAmount, t("millionsRsd"));
      tiles.push(
        <Tile
          key="unp"
          id="unpaid"
          label={t("unpaid")}
          value={open.value}
          unit={open.unit}
          badge={r.overdueCount > 0 ? { text: t("unpaidOverdue", { count: r.overdueCount }), tone: "warn" } : null}
          hint={r.oldestOverdueDays !== null && r.oldestOverdueDays !== undefined ? t("unpaidOldest", { days: r.oldestOverdueDays }) : r.openCount > 0 ? t("unpaidNoneOverdue") : t("unpaidOpenCount", { count: 0 })}
        />,
      );
    }
  }
  if (modules.events) {
    const active = (events.data?.data ?? []).filter((e) => !e.archived).length;
    tiles.push(<Tile key="evt" id="activeEvents" label={t("activeEvents")} value={String(events.data?.total ?? 0)} hint={active > 0 ? `${active} ${t("eventsActive")}` : t("eventsArchived")} />);
  }

  const items: AttentionItem[] = data ? attentionItems(data, now) : [];
  const check = data ? sefCheckState(data.sefStatusCheck, now) : { state: "none" as const };
  const rel = (at: Date) => relativeTime(at, new Date(), fmtLocale, t("justNow"));
  const itemText = (item: AttentionItem) => {
    const d = item.description;
    if ("text" in d) return d.text;
    const values: Record<string, string | number> = {};
    for (const [k, v] of Object.entries(d.values ?? {})) {
      values[k] = v instanceof Date ? (k === "when" ? rel(v) : new Intl.DateTimeFormat(fmtLocale, { day: "numeric", month: "long" }).format(v)) : v;
    }
    return t(d.key, values);
  };

  const strip = (
    <section className="kpi-strip" aria-label={t("keyFigures")} data-kpis="">
      {loading ? [0, 1, 2].map((i) => <div key={i} className="kpi-tile skeleton-tile" aria-hidden="true" />) : tiles}
    </section>
  );

  const types = salesChart.data?.invoiceTypes ?? [];
  const days = chartDays(salesChart.data?.series ?? [], types, dateWindow(Number(shownRange), now));
  const hasSales = (salesChart.data?.series ?? []).some((p) => days.some((d) => d.date === p.date.slice(0, 10)));
  const typeName = (type: number) => (TYPE_KEYS[type] ? posT(`invoices.sdcInvoiceType.${TYPE_KEYS[type]}`) : String(type));
  const dayLabel = (date: string) => new Intl.DateTimeFormat(fmtLocale, { day: "numeric", month: "short", timeZone: "UTC" }).format(new Date(`${date}T00:00:00Z`));
  const rangeOptions = [
    { value: "7" as const, label: t("rangeShort7d") },
    { value: "30" as const, label: t("rangeShort30d") },
    ...(narrow ? [] : [{ value: "90" as const, label: t("rangeShort90d") }]),
  ];
  const chart = (
    <section className="dash-card" data-sales-chart="">
      <div className="dash-card-head">
        <div>
          <h2>{t("chartTitle")}</h2>
          <p className="muted">{t("chartDescription")}</p>
        </div>
        <SegmentedControl options={rangeOptions} value={shownRange} onChange={setRange} size="sm" label={t("chartRange")} />
      </div>
      {salesChart.isPending ? (
        <div className="chart-skeleton" aria-hidden="true" />
      ) : !hasSales ? (
        <p className="chart-empty">{t("chartNoData")}</p>
      ) : (
        <ResponsiveContainer width="100%" height={240}>
          <BarChart data={days}>
            <CartesianGrid strokeDasharray="3 3" vertical={false} />
            <XAxis dataKey="date" tickFormatter={dayLabel} fontSize={12} />
            <YAxis fontSize={12} width={64} tickFormatter={(v: number) => new Intl.NumberFormat(fmtLocale, { notation: "compact" }).format(v)} />
            <Tooltip labelFormatter={(d) => dayLabel(String(d))} formatter={(v) => money2(v)} />
            <Legend />
            {types.map((type, i) => (
              <Bar key={type} dataKey={`t${type}`} name={typeName(type)} stackId="sales" fill={CHART_PALETTE[i % CHART_PALETTE.length]!} radius={i === types.length - 1 ? [4, 4, 0, 0] : 0} isAnimationActive={false} />
            ))}
          </BarChart>
        </ResponsiveContainer>
      )}
    </section>
  );

  const anyBad = items.some((i) => i.tone === "bad");
  const attentionCard = (
    <aside className="dash-card attention-card" data-attention="">
      <h2>
        {t("attentionTitle")} {items.length > 0 ? <Badge variant={anyBad ? "bad" : "warn"}>{String(items.length)}</Badge> : null}
      </h2>
      {summary.isPending ? (
        <>
          <span className="skeleton" />
          <span className="skeleton" />
        </>
      ) : items.length === 0 ? (
        <p className="muted">{t("attentionEmpty")}</p>
      ) : (
        <ul className="attention-list">
          {items.map((item) => {
            const Icon = TONE_ICONS[item.tone] ?? Info;
            return (
              <li key={item.key} className={`attention-row tone-${item.tone}`} data-attention-item={item.key}>
                <Icon size={18} aria-hidden="true" className="attention-icon" />
                <div>
                  <strong>{t(item.titleKey, item.titleValues)}</strong>
                  <p>{itemText(item)}</p>
                  <Link to={item.to as never} search={(item.search ?? {}) as never} className="attention-link">
                    {t(item.actionKey)} →
                  </Link>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {summary.isSuccess && check.state === "fresh" ? <p className="muted small">{t("sefCheckedAgo", { when: rel(check.checkedAt) })}</p> : null}
      {summary.isSuccess && check.state === "pending" ? <p className="muted small">{t("sefCheckPending")}</p> : null}
    </aside>
  );

  const attentionList = (
    <ul className="attention-mobile" data-attention="">
      {items.map((item) => (
        <li key={item.key}>
          <Link to={item.to as never} search={(item.search ?? {}) as never} className={`attention-row tone-${item.tone}`} data-attention-item={item.key}>
            <div>
              <strong>{t(item.titleKey, item.titleValues)}</strong>
              <p>{itemText(item)}</p>
            </div>
            <ChevronRight size={16} aria-hidden="true" />
          </Link>
        </li>
      ))}
    </ul>
  );

  const quickActions = (
    <nav className="quick-actions" aria-label={t("quickActions")} data-quick-actions="">
      <Link {...NEW_INVOICE} className="quick-tile highlight">
        <FilePlus size={20} aria-hidden="true" />
        {t("quickNewInvoice")}
      </Link>
      <Link to="/pos/invoices" search={{ direction: "sales", documentKind: "fiscal", new: "1" } as never} className="quick-tile">
        <Receipt size={20} aria-hidden="true" />
        {t("quickFiscal")}
      </Link>
      <Link to="/pos/customers" className="quick-tile">
        <UserPlus size={20} aria-hidden="true" />
        {t("quickPartner")}
      </Link>
      <button type="button" className="quick-tile" onClick={() => setScanning(true)} data-quick-scan="">
        <ScanLine size={20} aria-hidden="true" />
        {t("quickScan")}
      </button>
    </nav>
  );

  const rows = invoices.data?.data ?? [];
  const badge = (row: (typeof rows)[number]) => {
    const b = invoiceBadge(row);
    if (b.sef) {
      const key = SEF_STATUS_KEYS[b.sef.toLowerCase()];
      return <Badge variant={sefTone(b.sef)}>{`SEF · ${key ? posT(`invoices.${key}`) : b.sef}`}</Badge>;
    }
    return <Badge variant={b.tone}>{b.key ? posT(b.key) : (b.text ?? "—")}</Badge>;
  };
  const compact = (
    <ul className="compact-invoices" data-compact-invoices="">
      {invoices.isPending ? (
        <>
          <li><span className="skeleton" /></li>
          <li><span className="skeleton" /></li>
        </>
      ) : rows.length === 0 ? (
        <li className="muted">{t("emptyInvoices")}</li>
      ) : (
        rows.slice(0, 4).map((row) => {
          const party = row.direction === "purchase" ? row.supplierName || row.supplierTin : row.buyerName || row.buyerTin;
          return (
            <li key={row.id}>
              <Link to="/pos/invoices" search={{ invoice: row.id } as never} className="compact-invoice">
                <span className="compact-main">
                  <strong>{party || "—"}</strong>
                  <span className="muted">{[row.documentNumber || row.fiscalNumber, ddmmyyyy(row.issuedAt)].filter(Boolean).join(" · ")}</span>
                </span>
                <span className="compact-side">
                  <span>{money2(row.amount)}</span>
                  {badge(row)}
                </span>
              </Link>
            </li>
          );
        })
      )}
    </ul>
  );

  const invoiceTable = (
    <table className="dash-table">
      <thead>
        <tr>
          <th>{t("colIssuedAt")}</th>
          <th className="num">{t("colAmount")}</th>
          <th>{t("colStatus")}</th>
          <th>{t("colCashier")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 ? (
          <tr>
            <td colSpan={4} className="muted">{invoices.isPending ? "" : t("emptyInvoices")}</td>
          </tr>
        ) : (
          rows.map((row) => (
            <tr key={row.id} className="clickable" onClick={() => void navigate({ to: "/pos/invoices", search: { invoice: row.id } as never })}>
              <td>{ddmmyyyy(row.issuedAt)}</td>
              <td className="num">{money2(row.amount)}</td>
              <td>{badge(row)}</td>
              <td>{row.userName || "—"}</td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
  const eventRows = events.data?.data ?? [];
  const eventTable = (
    <table className="dash-table">
      <thead>
        <tr>
          <th>{t("colEventName")}</th>
          <th>{t("colEventStatus")}</th>
          <th>{t("colUpdatedAt")}</th>
        </tr>
      </thead>
      <tbody>
        {eventRows.length === 0 ? (
          <tr>
            <td colSpan={3} className="muted">{events.isPending ? "" : t("emptyEvents")}</td>
          </tr>
        ) : (
          eventRows.map((e) => (
            <tr key={e.id} className="clickable" onClick={() => void navigate({ to: "/events/$eventId", params: { eventId: e.id } })}>
              <td>{e.name}</td>
              <td>{e.archived ? t("statusArchived") : t("statusActive")}</td>
              <td>{ddmmyyyy(e.updatedAt)}</td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );

  const recent =
    narrow && modules.pos && !modules.events ? (
      <section className="dash-card" data-recent="">
        <div className="dash-card-head">
          <h2>{t("recentInvoicesMobile")}</h2>
          <Link to="/pos/invoices" search={{ documentKind: "invoice" } as never}>{t("allInvoices")}</Link>
        </div>
        {compact}
      </section>
    ) : (
      <Tabs.Root className="dash-card" defaultValue={modules.pos ? "invoices" : "events"} data-recent="">
        <div className="dash-card-head">
          <Tabs.List className="dash-tabs">
            {modules.pos ? <Tabs.Trigger value="invoices">{t("tabInvoices")}</Tabs.Trigger> : null}
            {modules.events ? <Tabs.Trigger value="events">{t("tabEvents")}</Tabs.Trigger> : null}
          </Tabs.List>
          {modules.pos ? (
            <Link to="/pos/invoices" search={{ direction: "sales", documentKind: "invoice" } as never}>
              {t("allInvoices")}
            </Link>
          ) : null}
        </div>
        {modules.pos ? <Tabs.Content value="invoices">{narrow ? compact : invoiceTable}</Tabs.Content> : null}
        {modules.events ? <Tabs.Content value="events">{eventTable}</Tabs.Content> : null}
      </Tabs.Root>
    );

  const wideAttention = modules.pos && !narrow;
  return (
    <div className={`dashboard${narrow ? " narrow" : ""}`} data-dashboard="">
      <PageHeader eyebrow={dateLine.charAt(0).toUpperCase() + dateLine.slice(1)} title={title} />
      <div className={wideAttention ? "dash-grid" : "dash-main"}>
        <div className="dash-main">
          {strip}
          {modules.pos && narrow ? quickActions : null}
          {modules.pos && narrow && items.length > 0 ? attentionList : null}
          {modules.pos && !narrow ? chart : null}
        </div>
        {wideAttention ? attentionCard : null}
      </div>
      {recent}
      {modules.pos && narrow ? (
        <Link {...NEW_INVOICE} className="fab" data-fab="">
          <FilePlus size={18} aria-hidden="true" />
          {t("quickNewInvoice")}
        </Link>
      ) : null}
      <BarcodeDialog
        open={scanning}
        onOpenChange={setScanning}
        onCode={(code) => {
          setScanning(false);
          void navigate({ to: "/pos/products", search: { gtin: code } as never });
        }}
      />
    </div>
  );
}

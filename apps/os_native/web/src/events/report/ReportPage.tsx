// "/events/report": ticket sales for a period. The daily chart follows the filters live; the report
// itself is asked for only by "Generate report", and can be printed or saved as a landscape PDF.
import "../events.css";
import "./report.css";

import { useMutation, useQuery } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { toast } from "sonner";

import { api } from "../../app/services";
import { useRootSession } from "../../app/Root";
import { PageHeader } from "../../blocks/parts";
import type { TicketSalesReport } from "../../contract/events.tickets";
import { queryKey } from "../../contract/client";
import { printDocumentModel, saveDocumentModel } from "../../documents/pdf";
import { formattingLocale } from "../../i18n/locale";
import { useTranslations } from "../../i18n/MessageProvider";
import { numericDateTime } from "../data";
import { useTicketStatusLabel } from "../tickets/statusLabel";
import { averageTicket, chartInput, defaultFilters, detailCells, money, reportDocument, reportFileName, reportInput, twoDecimals, type ReportFilters, type ReportTexts } from "./reportRules";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : "";
}

export default function ReportPage() {
  const t = useTranslations("events");
  const statusLabel = useTicketStatusLabel();
  const { session } = useRootSession();
  const userId = session?.user?.id ?? null;
  const locale = formattingLocale();
  const [filters, setFilters] = useState<ReportFilters>(() => defaultFilters(new Date()));
  const [report, setReport] = useState<TicketSalesReport | null>(null);
  const [busy, setBusy] = useState<"print" | "save" | null>(null);
  const set = (patch: Partial<ReportFilters>) => setFilters((f) => ({ ...f, ...patch }));

  const events = useQuery({ queryKey: queryKey("events.listEvents", { page: "1", pageSize: "100" }), queryFn: () => api.events.listEvents({ page: "1", pageSize: "100" }) });
  const displays = useQuery({
    queryKey: queryKey("events.listEvDisplays", { eventId: filters.eventId }),
    queryFn: () => api.events.listEvDisplays({ eventId: filters.eventId }),
    enabled: filters.eventId !== "",
  });
  const statuses = useQuery({ queryKey: queryKey("events.listEvTicketStatuses", {}), queryFn: () => api.events.listEvTicketStatuses({}) });
  const chartQuery = chartInput(filters, userId);
  const chart = useQuery({ queryKey: queryKey("events.getEventTicketReportChart", chartQuery), queryFn: () => api.events.getEventTicketReportChart(chartQuery) });

  const generate = useMutation({
    mutationFn: () => api.events.getEventTicketReport(reportInput(filters, userId)),
    onSuccess: (answer) => setReport(answer),
    onError: (error) => toast.error(errorText(error) || t("report.generateFailed")),
  });

  const dash = t("dash");
  const fmt = (n: number) => twoDecimals(n, locale);
  const headers = [t("report.soldAt"), t("report.event"), t("report.showTime"), t("report.seat"), t("report.contact"), t("report.paymentMethod"), t("report.amount"), t("report.status"), t("report.soldBy")];
  const texts: ReportTexts = {
    title: t("report.title"),
    period: (label) => t("report.period", { label }),
    summaryByPayment: t("report.summaryByPayment"),
    paymentMethod: t("report.paymentMethod"),
    count: t("report.count"),
    total: t("report.total"),
    grandTotal: (total, currency, count) => t("report.grandTotal", { total, currency, count }),
    ticketDetails: t("report.ticketDetails"),
    detailHeaders: headers,
    status: (row) => statusLabel(row),
    dash,
  };

  const print = async () => {
    if (!report) return;
    setBusy("print");
    try {
      await printDocumentModel(reportDocument(report, texts));
    } catch (error) {
      toast.error(errorText(error) || t("report.printFailed"));
    } finally {
      setBusy(null);
    }
  };
  const save = async () => {
    if (!report) return;
    setBusy("save");
    try {
      const saved = await saveDocumentModel(reportDocument(report, texts), reportFileName(report.periodLabel, new Date()), { dialogTitle: t("report.saveTitle") });
      if (saved) toast.success(t("report.pdfSaved"));
    } catch (error) {
      toast.error(errorText(error) || t("report.saveFailed"));
    } finally {
      setBusy(null);
    }
  };

  const totals = report?.totals;
  const top = report?.summaryByPayment[0];
  const figure = (label: string, value: ReactNode, hint: ReactNode, marker: string) => (
    <div className="event-figure" data-figure={marker}>
      <p className="event-figure-label">{label}</p>
      <p className="event-figure-value">{generate.isPending ? <span className="placeholder-bar" /> : value}</p>
      <p className="event-figure-hint">{generate.isPending ? <span className="placeholder-bar short" /> : hint}</p>
    </div>
  );
  const series = chart.data?.series ?? [];
  const eventChoices = [...(events.data?.data ?? [])].sort((a, b) => a.name.localeCompare(b.name));

  return (
    <section className="page report-page" data-screen="eventReport">
      <PageHeader title={t("report.title")} description={report ? t("report.period", { label: report.periodLabel }) : undefined} />
      <div className="card report-filters" data-report-filters="">
        <h2>{t("report.filters")}</h2>
        <div className="report-filter-grid">
          <div className="field">
            <label htmlFor="report-date-from">{t("report.dateFrom")}</label>
            <input id="report-date-from" type="date" value={filters.dateFrom} onChange={(e) => set({ dateFrom: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="report-time-from">{t("report.timeFrom")}</label>
            <input id="report-time-from" type="time" value={filters.timeFrom} onChange={(e) => set({ timeFrom: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="report-date-to">{t("report.dateTo")}</label>
            <input id="report-date-to" type="date" value={filters.dateTo} onChange={(e) => set({ dateTo: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="report-time-to">{t("report.timeTo")}</label>
            <input id="report-time-to" type="time" value={filters.timeTo} onChange={(e) => set({ timeTo: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="report-event">{t("report.event")}</label>
            <select id="report-event" value={filters.eventId} onChange={(e) => set({ eventId: e.target.value, displayIds: [] })}>
              <option value="">{t("report.allEvents")}</option>
              {eventChoices.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="report-displays">{t("report.displays")}</label>
            <select
              id="report-displays"
              multiple
              disabled={filters.eventId === ""}
              title={filters.eventId === "" ? t("report.selectEventFirst") : undefined}
              value={filters.displayIds}
              onChange={(e) => set({ displayIds: [...e.target.selectedOptions].map((o) => o.value) })}
            >
              {(filters.eventId === "" ? [] : (displays.data ?? [])).map((d) => (
                <option key={d.id} value={d.id}>
                  {numericDateTime(d.startTime)}
                </option>
              ))}
            </select>
            <p className="field-hint">{filters.eventId === "" ? t("report.selectEventFirst") : filters.displayIds.length === 0 ? t("report.allDisplays") : null}</p>
          </div>
          <fieldset className="report-statuses">
            <legend>{t("report.statuses")}</legend>
            {(statuses.data ?? []).map((s) => (
              <label key={s.code} className="report-check">
                <input
                  type="checkbox"
                  checked={filters.statusCodes.includes(s.code)}
                  onChange={(e) => set({ statusCodes: e.target.checked ? [...filters.statusCodes, s.code] : filters.statusCodes.filter((c) => c !== s.code) })}
                />
                {statusLabel({ statusCode: s.code, statusLabel: s.label })}
              </label>
            ))}
          </fieldset>
          <div className="report-mine">
            <label className="report-check">
              <input type="checkbox" checked={filters.mine} disabled={!userId} onChange={(e) => set({ mine: e.target.checked })} />
              {t("report.mySalesOnly")}
            </label>
          </div>
        </div>
        <div className="report-actions">
          <button type="button" className="btn primary" disabled={generate.isPending} onClick={() => generate.mutate()} data-generate-report="">
            {generate.isPending ? t("report.generating") : t("report.generate")}
          </button>
          <button type="button" className="btn" disabled={!report || busy !== null} onClick={() => void print()}>
            {t("report.print")}
          </button>
          <button type="button" className="btn" disabled={!report || busy !== null} onClick={() => void save()} data-save-report="">
            {t("report.savePdf")}
          </button>
        </div>
      </div>

      <div className="event-figures" data-report-figures="">
        {figure(t("report.ticketsSold"), totals ? String(totals.ticketCount) : dash, totals ? t("report.ticketsSoldHint") : t("report.beforeReport"), "tickets")}
        {figure(
          t("report.revenue"),
          totals ? `${fmt(Number(totals.grandTotal))} ${totals.currency}` : dash,
          totals ? t("report.averageTicket", { avg: `${fmt(averageTicket(totals.grandTotal, totals.ticketCount))} ${totals.currency}` }) : t("report.beforeReport"),
          "revenue",
        )}
        {figure(
          t("report.topPayment"),
          report ? (top?.paymentTypeName ?? dash) : dash,
          report ? (top ? t("report.topPaymentHint", { count: top.count, total: `${fmt(Number(top.total))} ${totals?.currency ?? ""}` }) : t("report.noData")) : t("report.beforeReport"),
          "top-payment",
        )}
      </div>

      <div className="card" data-report-chart="">
        <h2>{t("report.dailySales")}</h2>
        {series.length === 0 ? (
          <p className="muted">{t("report.noData")}</p>
        ) : (
          <ResponsiveContainer width="100%" height={320}>
            <AreaChart data={series}>
              <CartesianGrid strokeDasharray="3 3" vertical={false} />
              <XAxis dataKey="date" fontSize={12} />
              <YAxis fontSize={12} width={64} />
              <Tooltip formatter={(value) => fmt(Number(value))} />
              <Area type="monotone" dataKey="total" name={t("report.revenueSeries")} stroke="#2563eb" fill="#2563eb" fillOpacity={0.35} isAnimationActive={false} />
            </AreaChart>
          </ResponsiveContainer>
        )}
      </div>

      {report ? (
        <>
          <div className="card" data-report-summary="">
            <h2>{t("report.summaryByPayment")}</h2>
            {report.summaryByPayment.length === 0 ? (
              <p className="muted">{t("report.noData")}</p>
            ) : (
              <div className="table-scroll">
                <table className="data-table">
                  <thead>
                    <tr>
                      <th>{t("report.paymentMethod")}</th>
                      <th>{t("report.count")}</th>
                      <th>{t("report.total")}</th>
                      <th>{t("report.breakdown")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.summaryByPayment.map((p) => (
                      <tr key={p.paymentTypeName}>
                        <td>{p.paymentTypeName}</td>
                        <td>{p.count}</td>
                        <td>{money(p.total, report.totals.currency)}</td>
                        <td>
                          <table className="report-breakdown">
                            <thead>
                              <tr>
                                <th>{t("report.quantity")}</th>
                                <th>{t("report.atPrice")}</th>
                                <th>{t("report.breakdownTotal")}</th>
                              </tr>
                            </thead>
                            <tbody>
                              {p.breakdown.map((b) => (
                                <tr key={`${b.quantity}-${b.unitPrice}`}>
                                  <td>{b.quantity}</td>
                                  <td>{money(b.unitPrice, report.totals.currency)}</td>
                                  <td>{money(b.total, report.totals.currency)}</td>
                                </tr>
                              ))}
                            </tbody>
                          </table>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </div>
          <div className="card" data-report-rows="">
            <h2>{t("report.ticketDetails")}</h2>
            {report.rows.length === 0 ? (
              <p className="muted">{t("report.noData")}</p>
            ) : (
              <div className="table-scroll">
                <table className="data-table">
                  <thead>
                    <tr>
                      {headers.map((h) => (
                        <th key={h}>{h}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {report.rows.map((r) => (
                      <tr key={r.id}>
                        {detailCells(r, texts).map((cell, i) => (
                          <td key={i}>{cell}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </div>
        </>
      ) : null}
    </section>
  );
}

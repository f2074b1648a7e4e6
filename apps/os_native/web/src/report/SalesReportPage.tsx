// "/pos/report": this month's fiscalized sales as a daily stacked chart by invoice type, and the
// periodic report sheet that asks the back end for a period's figures and prints or saves them.
import "./report.css";

import { useMutation, useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { Area, AreaChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { toast } from "sonner";

import { api } from "../app/services";
import { useNarrow } from "../app/shell/useNarrow";
import { SideSheet } from "../blocks/CrudPageLayout";
import { PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { printDocumentModel, saveDocumentModel } from "../documents/pdf";
import { useTranslations } from "../i18n/MessageProvider";
import { CHART_PALETTE } from "../dashboard/chartPalette";
import { amount, chartRows, defaultOptions, defaultPeriod, OPTION_GROUPS, periodicRequest, rateText, reportDocument, reportFileName, totalRows, typeKey, type Period, type ReportAnswer, type ReportOptions } from "./report";

const INVOICE_TYPES = ["normal", "proforma", "copy", "training", "advance"] as const;
const PAYMENT_TYPES = ["other", "cash", "card", "check", "wireTransfer", "voucher", "mobileMoney"] as const;

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export default function SalesReportPage() {
  const t = useTranslations("pos");
  const r = (key: string) => t(`report.${key}`);
  const period = useMemo(() => defaultPeriod(new Date()), []);
  const [sheetOpen, setSheetOpen] = useState(false);
  const typeName = (type: number) => (INVOICE_TYPES[type] ? t(`invoices.sdcInvoiceType.${INVOICE_TYPES[type]}`) : String(type));

  const chart = useQuery({
    queryKey: queryKey("pos.getInvoiceReportChart", { dateFrom: period.from, dateTo: period.to }),
    queryFn: () => api.pos.getInvoiceReportChart({ dateFrom: period.from, dateTo: period.to }),
  });
  const rows = chart.isError ? [] : chartRows(chart.data);
  const types = chart.data?.invoiceTypes ?? [];

  return (
    <div className="sales-report" data-sales-report="">
      <PageHeader
        title={r("title")}
        actions={
          <button type="button" className="btn primary" onClick={() => setSheetOpen(true)} data-open-periodic="">
            {r("periodicReport")}
          </button>
        }
      />
      <section className="report-card">
        <h2>{r("chartTitle")}</h2>
        {rows.length === 0 ? (
          <p className="report-empty" data-report-empty="">
            {chart.isPending ? "" : r("noData")}
          </p>
        ) : (
          <div style={{ height: 320 }} data-report-chart="">
            <ResponsiveContainer width="100%" height={320}>
              <AreaChart data={rows}>
                <CartesianGrid strokeDasharray="3 3" vertical={false} />
                <XAxis dataKey="date" fontSize={12} />
                <YAxis fontSize={12} width={64} />
                <Tooltip formatter={(v) => amount(Number(v))} />
                <Legend />
                {types.map((type, i) => {
                  const colour = CHART_PALETTE[i % CHART_PALETTE.length]!;
                  return <Area key={type} type="monotone" dataKey={typeKey(type)} name={typeName(type)} stackId="sales" stroke={colour} fill={colour} fillOpacity={0.4} isAnimationActive={false} />;
                })}
              </AreaChart>
            </ResponsiveContainer>
          </div>
        )}
      </section>
      <PeriodicReportSheet open={sheetOpen} onOpenChange={setSheetOpen} initial={period} typeName={typeName} />
    </div>
  );
}

function PeriodicReportSheet(props: { open: boolean; onOpenChange: (open: boolean) => void; initial: Period; typeName: (type: number) => string }) {
  const t = useTranslations("pos");
  const r = (key: string) => t(`report.${key}`);
  const narrow = useNarrow();
  const [from, setFrom] = useState(props.initial.from);
  const [to, setTo] = useState(props.initial.to);
  const [types, setTypes] = useState<number[]>([]);
  const [tins, setTins] = useState<string[]>([]);
  const [options, setOptions] = useState<ReportOptions>(defaultOptions);
  const [answer, setAnswer] = useState<{ report: ReportAnswer; asked: ReportOptions; period: Period } | null>(null);
  const [busy, setBusy] = useState<"print" | "save" | null>(null);

  const cashiers = useQuery({
    queryKey: queryKey("pos.listCashiers", {}),
    queryFn: () => api.pos.listCashiers({}),
    enabled: props.open,
  });
  const withTin = (cashiers.data ?? []).filter((c) => !!c.cashierTin);
  const generate = useMutation({
    mutationFn: () => {
      const request = periodicRequest({ from, to }, types, tins, options);
      return api.pos.getPeriodicReport(request).then((report) => ({ report: report as ReportAnswer, asked: request.options, period: { from, to } }));
    },
    onSuccess: (value) => setAnswer(value),
  });

  const onOpenChange = (open: boolean) => {
    if (!open) {
      // Closing drops the answer; the fields stay for the next time.
      setAnswer(null);
      generate.reset();
    }
    props.onOpenChange(open);
  };
  const toggle = <T,>(list: T[], value: T) => (list.includes(value) ? list.filter((x) => x !== value) : [...list, value]);
  const paymentType = (n: number) => (PAYMENT_TYPES[n] ? t(`invoices.sdcPaymentType.${PAYMENT_TYPES[n]}`) : String(n));
  const documentOf = () => reportDocument(answer!.report, answer!.asked, answer!.period, { t: r, paymentType });

  const print = async () => {
    setBusy("print");
    try {
      await printDocumentModel(documentOf());
    } catch (error) {
      toast.error(errorText(error, r("printFailed")));
    } finally {
      setBusy(null);
    }
  };
  const save = async () => {
    setBusy("save");
    try {
      if (await saveDocumentModel(documentOf(), reportFileName(answer!.period), { dialogTitle: r("savePdf") })) {
        toast.success(r("savePdfSuccess"));
      }
    } catch (error) {
      toast.error(errorText(error, r("savePdfFailed")));
    } finally {
      setBusy(null);
    }
  };
  const disabled = busy !== null || generate.isPending;

  return (
    <SideSheet open={props.open} onOpenChange={onOpenChange} title={r("periodicReport")} description={`${r("period")}: ${from} → ${to}`} style={narrow ? undefined : { width: "50vw", maxWidth: "none" }} marker="data-periodic-sheet">
      <div className="periodic-form">
        <fieldset className="report-period">
          <legend>{r("period")}</legend>
          <label>
            <span className="visually-hidden">{r("dateFrom")}</span>
            <input type="date" aria-label={r("dateFrom")} value={from} onChange={(e) => setFrom(e.target.value)} />
          </label>
          <span aria-hidden="true">→</span>
          <label>
            <span className="visually-hidden">{r("dateTo")}</span>
            <input type="date" aria-label={r("dateTo")} value={to} onChange={(e) => setTo(e.target.value)} />
          </label>
        </fieldset>
        <fieldset className="report-choices" data-invoice-types="">
          <legend>{r("invoiceType")}</legend>
          {types.length === 0 ? <p className="muted small">{r("invoiceTypePlaceholder")}</p> : null}
          {INVOICE_TYPES.map((_, i) => (
            <label key={i} className="check">
              <input type="checkbox" checked={types.includes(i)} onChange={() => setTypes((l) => toggle(l, i).sort((a, b) => a - b))} />
              {props.typeName(i)}
            </label>
          ))}
        </fieldset>
        <fieldset className="report-choices" data-cashiers="">
          <legend>{r("cashiers")}</legend>
          {tins.length === 0 ? <p className="muted small">{r("cashiersPlaceholder")}</p> : null}
          {withTin.map((c) => (
            <label key={c.userId} className="check">
              <input type="checkbox" checked={tins.includes(c.cashierTin!)} onChange={() => setTins((l) => toggle(l, c.cashierTin!))} />
              {c.name || c.cashierTin}
            </label>
          ))}
        </fieldset>
        {OPTION_GROUPS.map((group) => (
          <fieldset key={group.key} className="report-choices">
            <legend>{r(group.key)}</legend>
            {group.options.map((option) => (
              <label key={option} className="check">
                <input type="checkbox" checked={options[option]} onChange={() => setOptions((o) => ({ ...o, [option]: !o[option] }))} />
                {r(option)}
              </label>
            ))}
          </fieldset>
        ))}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={() => onOpenChange(false)}>
            {r("close")}
          </button>
          <button type="button" className="btn primary" disabled={disabled} onClick={() => generate.mutate()} data-generate="">
            {generate.isPending ? r("generating") : r("generate")}
          </button>
        </div>
        {generate.isError ? (
          <p className="report-error" role="alert">
            {errorText(generate.error, r("generateFailed"))}
          </p>
        ) : null}
      </div>
      {answer ? (
        <div className="periodic-result" data-periodic-result="">
          <div className="report-tiles">
            {totalRows(answer.report, "−").map((row) => (
              <div key={row.key} className="report-tile" data-report-tile={row.key}>
                <span className="muted">{r(row.key)}</span>
                <strong>{row.value}</strong>
              </div>
            ))}
          </div>
          {answer.asked.printByDays ? (
            <ReportTable title={r("byDay")} headers={[r("dateFrom"), r("invoiceCount"), r("grossTotal")]} rows={answer.report.byDay.map((d) => [d.date, String(d.invoiceCount), amount(d.total)])} />
          ) : null}
          {answer.asked.amountsByPaymentMethod ? (
            <ReportTable title={r("byPaymentMethod")} headers={[r("byPaymentMethod"), r("grossTotal")]} rows={answer.report.byPaymentMethod.map((p) => [paymentType(p.paymentType), amount(p.total)])} />
          ) : null}
          {answer.asked.printSoldProducts ? (
            <ReportTable title={r("soldProducts")} headers={[r("soldProducts"), r("quantity"), r("grossTotal")]} rows={answer.report.soldProducts.map((p) => [p.itemName, String(p.quantity), amount(p.total)])} />
          ) : null}
          {answer.asked.groupVatReport ? (
            <ReportTable title={r("vatGroups")} headers={[r("rate"), r("net"), r("vat"), r("gross")]} rows={answer.report.vatGroups.map((g) => [rateText(g.rate), amount(g.net), amount(g.vat), amount(g.gross)])} />
          ) : null}
          <div className="dialog-buttons">
            <button type="button" className="btn" disabled={disabled} onClick={() => void print()}>
              {busy === "print" ? r("printing") : r("print")}
            </button>
            <button type="button" className="btn" disabled={disabled} onClick={() => void save()} data-save-pdf="">
              {busy === "save" ? r("savingPdf") : r("savePdf")}
            </button>
          </div>
        </div>
      ) : null}
    </SideSheet>
  );
}

function ReportTable(props: { title: string; headers: string[]; rows: string[][] }) {
  return (
    <section className="report-section">
      <h3>{props.title}</h3>
      <table className="report-table">
        <thead>
          <tr>
            {props.headers.map((h, i) => (
              <th key={i} className={i > 0 ? "num" : undefined}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.rows.map((row, i) => (
            <tr key={i}>
              {row.map((cell, j) => (
                <td key={j} className={j > 0 ? "num" : undefined}>
                  {cell}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

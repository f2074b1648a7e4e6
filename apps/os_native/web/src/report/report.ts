// The sales report's pure parts: the month in local dates, the chart rows, the periodic report's
// request, its tiles and the document handed to the PDF renderer.
import type { DocumentBlock, DocumentModel } from "../documents/model";

export interface Period {
  from: string;
  to: string;
}

const two = (n: number) => String(n).padStart(2, "0");
const localDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

// The first and last calendar day of the current month in local time.
export function defaultPeriod(now: Date): Period {
  return { from: localDate(new Date(now.getFullYear(), now.getMonth(), 1)), to: localDate(new Date(now.getFullYear(), now.getMonth() + 1, 0)) };
}

export interface ChartAnswer {
  series: readonly { date: string; invoiceType: number; total: number }[];
  invoiceTypes: readonly number[];
}

export type ChartRow = { date: string } & Record<string, number | string>;

export const typeKey = (type: number) => `t${type}`;

// A row a date, in the order the dates first occur, with every type's total (0 when missing).
export function chartRows(answer: ChartAnswer | undefined): ChartRow[] {
  if (!answer) return [];
  const rows = new Map<string, ChartRow>();
  for (const p of answer.series) {
    let row = rows.get(p.date);
    if (!row) {
      row = { date: p.date };
      for (const t of answer.invoiceTypes) row[typeKey(t)] = 0;
      rows.set(p.date, row);
    }
    row[typeKey(p.invoiceType)] = (Number(row[typeKey(p.invoiceType)]) || 0) + p.total;
  }
  return [...rows.values()];
}

export const REPORT_OPTIONS = ["printByDays", "amountsByPaymentMethod", "printSoldProducts", "splitByDate", "splitByPaymentMethod", "groupVatReport"] as const;
export type ReportOption = (typeof REPORT_OPTIONS)[number];
export type ReportOptions = Record<ReportOption, boolean>;
export const OPTION_GROUPS: readonly { key: "optionsNormal" | "optionsProducts" | "optionsVat"; options: readonly ReportOption[] }[] = [
  { key: "optionsNormal", options: ["printByDays", "amountsByPaymentMethod"] },
  { key: "optionsProducts", options: ["printSoldProducts", "splitByDate", "splitByPaymentMethod"] },
  { key: "optionsVat", options: ["groupVatReport"] },
];

export const defaultOptions = (): ReportOptions => ({ printByDays: true, amountsByPaymentMethod: true, printSoldProducts: false, splitByDate: false, splitByPaymentMethod: false, groupVatReport: false });

export interface PeriodicRequest {
  dateFrom: string;
  dateTo: string;
  invoiceTypes: number[];
  cashierTins?: string[];
  options: ReportOptions;
}

export function periodicRequest(period: Period, invoiceTypes: readonly number[], cashierTins: readonly string[], options: ReportOptions): PeriodicRequest {
  return {
    dateFrom: period.from,
    dateTo: period.to,
    invoiceTypes: [...invoiceTypes],
    ...(cashierTins.length > 0 ? { cashierTins: [...cashierTins] } : {}),
    options: { ...options },
  };
}

export interface ReportAnswer {
  totals: { invoiceCount: number; grossTotal: number; netTotal: number; vatTotal: number; saleCount?: number | undefined; refundCount?: number | undefined; salesTotal?: number | undefined; refundTotal?: number | undefined };
  byDay: readonly { date: string; invoiceCount: number; total: number }[];
  byPaymentMethod: readonly { paymentType: number; total: number }[];
  soldProducts: readonly { itemName: string; quantity: number; total: number }[];
  vatGroups: readonly { rate: number; net: number; vat: number; gross: number }[];
}

const AMOUNT = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
export const amount = (n: number) => AMOUNT.format(n);

export type Text = (key: string) => string;

export interface TotalRow {
  key: "invoiceCount" | "salesTotal" | "refundTotal" | "grossTotal" | "net" | "vat";
  value: string;
}

// The totals in order; sales and refunds only when the period holds refunds.
export function totalRows(report: ReportAnswer, refundSign: string): TotalRow[] {
  const t = report.totals;
  const rows: TotalRow[] = [{ key: "invoiceCount", value: String(t.invoiceCount) }];
  if ((t.refundCount ?? 0) > 0) {
    rows.push({ key: "salesTotal", value: amount(t.salesTotal ?? 0) }, { key: "refundTotal", value: `${refundSign}${amount(t.refundTotal ?? 0)}` });
  }
  rows.push({ key: "grossTotal", value: amount(t.grossTotal) }, { key: "net", value: amount(t.netTotal) }, { key: "vat", value: amount(t.vatTotal) });
  return rows;
}

export const rateText = (rate: number) => `${rate.toFixed(2)}%`;

export interface Labels {
  t: Text;
  paymentType: (type: number) => string;
}

export function reportDocument(report: ReportAnswer, asked: ReportOptions, period: Period, labels: Labels): DocumentModel {
  const { t } = labels;
  const blocks: DocumentBlock[] = [
    { type: "heading", text: t("totals"), level: 2 },
    { type: "table", headers: [t("totals"), ""], rows: totalRows(report, "-").map((r) => [t(r.key), r.value]) },
  ];
  const section = (heading: string, headers: string[], rows: string[][]) => {
    blocks.push({ type: "spacer", height: 4 }, { type: "heading", text: heading, level: 2 }, { type: "table", headers, rows });
  };
  if (asked.printByDays) section(t("byDay"), [t("dateFrom"), t("invoiceCount"), t("grossTotal")], report.byDay.map((d) => [d.date, String(d.invoiceCount), amount(d.total)]));
  if (asked.amountsByPaymentMethod) section(t("byPaymentMethod"), [t("byPaymentMethod"), t("grossTotal")], report.byPaymentMethod.map((p) => [labels.paymentType(p.paymentType), amount(p.total)]));
  if (asked.printSoldProducts) section(t("soldProducts"), [t("soldProducts"), t("quantity"), t("grossTotal")], report.soldProducts.map((p) => [p.itemName, String(p.quantity), amount(p.total)]));
  if (asked.groupVatReport) section(t("vatGroups"), [t("rate"), t("net"), t("vat"), t("gross")], report.vatGroups.map((g) => [rateText(g.rate), amount(g.net), amount(g.vat), amount(g.gross)]));
  // An en dash, not the sheet's arrow: the PDF's Noto Sans has no arrows, and a missing glyph would print nothing.
  return { title: t("periodicReport"), subtitle: `${t("period")}: ${period.from} – ${period.to}`, blocks };
}

const dateDigits = (d: string) => d.replace(/[^0-9-]/g, "");
export const reportFileName = (period: Period) => `periodic-report-${dateDigits(period.from)}-${dateDigits(period.to)}.pdf`;

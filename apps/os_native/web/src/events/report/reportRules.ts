// The ticket report's filters, the back-end inputs made from them, the table texts, the PDF model
// and its file name.
import type { TicketSalesReport } from "../../contract/events.tickets";
import type { DocumentModel } from "../../documents/model";
import { dayMonthYearTime } from "../tickets/rules";

export interface ReportFilters {
  dateFrom: string;
  timeFrom: string;
  dateTo: string;
  timeTo: string;
  eventId: string;
  displayIds: string[];
  statusCodes: string[];
  mine: boolean;
}

const pad = (n: number) => String(n).padStart(2, "0");
const ymd = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// This month, from its first minute to its last, sold tickets only.
export function defaultFilters(now: Date): ReportFilters {
  const first = new Date(now.getFullYear(), now.getMonth(), 1);
  const last = new Date(now.getFullYear(), now.getMonth() + 1, 0);
  return { dateFrom: ymd(first), timeFrom: "00:00", dateTo: ymd(last), timeTo: "23:59", eventId: "", displayIds: [], statusCodes: ["sold"], mine: false };
}

// The date, a blank and the time; the date alone when the time is blank.
export function stamp(date: string, time: string): string {
  return time.trim() === "" ? date : `${date} ${time.trim()}`;
}

function common(f: ReportFilters, userId: string | null) {
  return {
    ...(f.eventId ? { eventId: f.eventId } : {}),
    ...(f.displayIds.length > 0 ? { displayIds: f.displayIds } : {}),
    ...(f.statusCodes.length > 0 ? { statusCodes: f.statusCodes } : {}),
    ...(f.mine && userId ? { soldByUserId: userId } : {}),
  };
}

export function reportInput(f: ReportFilters, userId: string | null) {
  return { from: stamp(f.dateFrom, f.timeFrom), to: stamp(f.dateTo, f.timeTo), ...common(f, userId) };
}

export function chartInput(f: ReportFilters, userId: string | null) {
  return { dateFrom: f.dateFrom, dateTo: f.dateTo, ...common(f, userId) };
}

// "event-ticket-report-" + today (UTC) + "-" + the label made file-safe and cut to 40 + ".pdf".
export function reportFileName(periodLabel: string, today: Date): string {
  const day = today.toISOString().slice(0, 10);
  const label = periodLabel === "" ? "" : `-${periodLabel.replace(/[^A-Za-z0-9-]/g, "_").slice(0, 40)}`;
  return `event-ticket-report-${day}${label}.pdf`;
}

export function money(amount: string, currency: string): string {
  return `${amount} ${currency}`;
}

export function twoDecimals(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value);
}

export function averageTicket(grandTotal: string, ticketCount: number): number {
  return ticketCount > 0 ? Number(grandTotal) / ticketCount : 0;
}

type Row = TicketSalesReport["rows"][number];

export function rowSeat(r: Pick<Row, "snapshotSectionTitle" | "seatRow" | "seatNumber">, dash = "—"): string {
  const row = r.seatRow || dash;
  const number = r.seatNumber || dash;
  const place = r.seatRow || r.seatNumber ? `${row}-${number}` : "";
  const parts = [r.snapshotSectionTitle, place].filter((p): p is string => !!p);
  return parts.length === 0 ? dash : parts.join(" / ");
}

export interface ReportTexts {
  title: string;
  period: (label: string) => string;
  summaryByPayment: string;
  paymentMethod: string;
  count: string;
  total: string;
  grandTotal: (total: string, currency: string, count: number) => string;
  ticketDetails: string;
  detailHeaders: string[];
  status: (row: Row) => string;
  dash: string;
}

export function detailCells(r: Row, texts: Pick<ReportTexts, "status" | "dash">): string[] {
  const dash = texts.dash;
  return [
    dayMonthYearTime(r.issuedAt, dash),
    r.snapshotEventName,
    dayMonthYearTime(r.snapshotDisplayStartTime, dash),
    rowSeat(r, dash),
    r.contactName ?? dash,
    r.paymentTypeName ?? dash,
    money(r.totalAmount, r.currency),
    texts.status(r),
    r.soldByUserName ?? dash,
  ];
}

export function reportDocument(report: TicketSalesReport, texts: ReportTexts): DocumentModel {
  const currency = report.totals.currency;
  const summaryRows: string[][] = [];
  for (const p of report.summaryByPayment) {
    summaryRows.push([p.paymentTypeName, String(p.count), money(p.total, currency)]);
    for (const b of p.breakdown) {
      summaryRows.push([`    ${b.quantity} × ${money(b.unitPrice, currency)}`, "", money(b.total, currency)]);
    }
  }
  return {
    title: texts.title,
    ...(report.periodLabel !== "" ? { subtitle: texts.period(report.periodLabel) } : {}),
    orientation: "landscape",
    blocks: [
      { type: "heading", text: texts.summaryByPayment, level: 2 },
      { type: "table", headers: [texts.paymentMethod, texts.count, texts.total], rows: summaryRows },
      { type: "spacer", height: 4 },
      { type: "paragraph", text: texts.grandTotal(report.totals.grandTotal, currency, report.totals.ticketCount) },
      { type: "spacer", height: 6 },
      { type: "heading", text: texts.ticketDetails, level: 2 },
      { type: "table", headers: texts.detailHeaders, rows: report.rows.map((r) => detailCells(r, texts)) },
    ],
  };
}

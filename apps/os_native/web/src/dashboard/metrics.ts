// The home screen's figures as pure functions: the date windows (UTC calendar dates), revenue and its
// trend, amounts in millions, the SEF check state, the attention items, the greeting and the chart days.
import type { Tone } from "../blocks/parts";
import type { FeatureKeys } from "../access/features";

const DAY_MS = 86_400_000;
export const SEF_CHECK_STALE_MS = 7_200_000;
export const CERTIFICATE_WARN_DAYS = 30;
export const MILLION = 1_000_000;

export interface DateWindow {
  from: string;
  to: string;
}

export const isoDate = (at: Date): string => at.toISOString().slice(0, 10);
const dayOf = (date: string): number => Date.parse(`${date}T00:00:00Z`);
const shift = (date: string, days: number): string => isoDate(new Date(dayOf(date) + days * DAY_MS));

export function dateWindow(days: number, now: Date): DateWindow {
  const to = isoDate(now);
  return { from: shift(to, -(days - 1)), to };
}

export function previousWindow(w: DateWindow): DateWindow {
  const length = Math.round((dayOf(w.to) - dayOf(w.from)) / DAY_MS) + 1;
  const to = shift(w.from, -1);
  return { from: shift(to, -(length - 1)), to };
}

export function doubleWindow(days: number, now: Date): DateWindow {
  const w = dateWindow(days, now);
  return { from: previousWindow(w).from, to: w.to };
}

export const inWindow = (date: string, w: DateWindow): boolean => {
  const d = date.slice(0, 10);
  return d >= w.from && d <= w.to;
};

export interface SeriesPoint {
  date: string;
  invoiceType: number;
  total: number;
}

export function revenueOf(series: readonly SeriesPoint[], now: Date): { revenue: number; previous: number } {
  const current = dateWindow(30, now);
  const before = previousWindow(current);
  let revenue = 0;
  let previous = 0;
  for (const p of series) {
    if (inWindow(p.date, current)) revenue += p.total;
    else if (inWindow(p.date, before)) previous += p.total;
  }
  return { revenue, previous };
}

export interface Trend {
  direction: "up" | "down" | "flat";
  percent: number;
}

export function trendOf(revenue: number, previous: number): Trend {
  if (previous === 0) {
    return revenue === 0 ? { direction: "flat", percent: 0 } : { direction: "up", percent: 100 };
  }
  const p = ((revenue - previous) / previous) * 100;
  if (Math.abs(p) < 0.05) {
    return { direction: "flat", percent: 0 };
  }
  return { direction: p > 0 ? "up" : "down", percent: Math.abs(p) };
}

export function trendText(trend: Trend): string {
  if (trend.direction === "flat") {
    return "0%";
  }
  return `${trend.direction === "up" ? "+" : "−"}${trend.percent.toFixed(1)}%`;
}

const AMOUNT = new Intl.NumberFormat("sr-Latn-RS", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// The amount and its unit; from a million up the value is shown in millions.
export function formatAmount(value: number, millionsUnit: string): { value: string; unit: string } {
  return Math.abs(value) >= MILLION ? { value: AMOUNT.format(value / MILLION), unit: millionsUnit } : { value: AMOUNT.format(value), unit: "RSD" };
}

export type SefCheck =
  | { state: "none" }
  | { state: "pending" }
  | { state: "fresh"; checkedAt: Date }
  | { state: "stale"; checkedAt: Date | null; error: string | null };

export function sefCheckState(check: { checkedAt?: Date | string | null; error?: string | null } | null | undefined, now: Date): SefCheck {
  if (!check) {
    return { state: "none" };
  }
  if (check.checkedAt !== null && check.checkedAt !== undefined) {
    const at = check.checkedAt instanceof Date ? check.checkedAt : new Date(check.checkedAt);
    if (Number.isNaN(at.getTime())) {
      return { state: "none" };
    }
    return now.getTime() - at.getTime() > SEF_CHECK_STALE_MS ? { state: "stale", checkedAt: at, error: check.error ?? null } : { state: "fresh", checkedAt: at };
  }
  return check.error ? { state: "stale", checkedAt: null, error: check.error } : { state: "pending" };
}

export interface DashboardSummaryView {
  sefUnsent: { count: number; documentNumbers: readonly string[]; firstInvoiceId?: string | null; lastError?: string | null };
  sefRejected: { count: number; latest?: { invoiceId: string; documentNumber?: string | null; comment?: string | null } | null };
  fiscalCertificate?: { validTo: Date | string; daysLeft: number } | null | undefined;
  sefStatusCheck?: { checkedAt?: Date | string | null; error?: string | null } | null | undefined;
}

export type AttentionKey = "sef-check" | "sef-unsent" | "sef-rejected" | "certificate";

export interface AttentionItem {
  key: AttentionKey;
  tone: Tone;
  titleKey: string;
  titleValues?: Record<string, string | number>;
  // A text of the back end, or a catalog key with its values.
  description: { text: string } | { key: string; values?: Record<string, string | number | Date> };
  actionKey: string;
  to: string;
  search?: Record<string, string>;
}

export function attentionItems(summary: DashboardSummaryView, now: Date): AttentionItem[] {
  const items: AttentionItem[] = [];
  const check = sefCheckState(summary.sefStatusCheck, now);
  if (check.state === "stale") {
    items.push({
      key: "sef-check",
      tone: "warn",
      titleKey: "alertSefCheckTitle",
      description: check.error ? { text: check.error } : check.checkedAt ? { key: "alertSefCheckLastOk", values: { when: check.checkedAt } } : { key: "alertSefCheckNever" },
      actionKey: "alertSefCheckAction",
      to: "/settings/efaktura",
    });
  }
  const unsent = summary.sefUnsent;
  if (unsent.count > 0) {
    items.push({
      key: "sef-unsent",
      tone: "warn",
      titleKey: "alertSefUnsentTitle",
      titleValues: { count: unsent.count },
      description: unsent.lastError ? { text: unsent.lastError } : { key: "alertSefUnsentNumbers", values: { numbers: unsent.documentNumbers.join(", ") } },
      actionKey: "alertSefUnsentAction",
      to: "/pos/invoices",
      search: { direction: "sales", ...(unsent.firstInvoiceId ? { invoice: unsent.firstInvoiceId } : {}) },
    });
  }
  const rejected = summary.sefRejected;
  if (rejected.count > 0 && rejected.latest) {
    const latest = rejected.latest;
    const one = rejected.count === 1 && !!latest.documentNumber;
    items.push({
      key: "sef-rejected",
      tone: "bad",
      titleKey: one ? "alertSefRejectedTitle" : "alertSefRejectedTitleMany",
      titleValues: one ? { number: latest.documentNumber! } : { count: rejected.count },
      description: latest.comment ? { key: "alertSefRejectedReason", values: { reason: latest.comment } } : { key: "alertSefRejectedNoReason" },
      actionKey: "alertSefRejectedAction",
      to: "/pos/invoices",
      search: { direction: "sales", invoice: latest.invoiceId },
    });
  }
  const cert = summary.fiscalCertificate;
  if (cert && cert.daysLeft <= CERTIFICATE_WARN_DAYS) {
    const expired = cert.daysLeft < 0;
    const validTo = cert.validTo instanceof Date ? cert.validTo : new Date(cert.validTo);
    items.push({
      key: "certificate",
      tone: expired ? "bad" : "info",
      titleKey: expired ? "alertCertExpiredTitle" : "alertCertExpiringTitle",
      description: expired ? { key: "alertCertExpiredDesc", values: { date: validTo } } : { key: "alertCertExpiringDesc", values: { days: cert.daysLeft, date: validTo } },
      actionKey: "alertCertAction",
      to: "/settings/fiscalization",
    });
  }
  return items;
}

export type GreetingKey = "greetingMorning" | "greetingDay" | "greetingEvening";

export function greetingKey(at: Date): GreetingKey {
  const h = at.getHours();
  return h < 12 ? "greetingMorning" : h < 18 ? "greetingDay" : "greetingEvening";
}

export const firstName = (name: string | null | undefined): string | null => name?.trim().split(/\s+/)[0] || null;

// Whole minutes since the moment: "just now", minutes or hours ago, else the day and time.
export function relativeTime(at: Date, now: Date, locale: string, justNow: string): string {
  const minutes = Math.max(0, Math.floor((now.getTime() - at.getTime()) / 60_000));
  if (minutes < 1) {
    return justNow;
  }
  const rtf = new Intl.RelativeTimeFormat(locale, { style: "short", numeric: "auto" });
  if (minutes < 60) {
    return rtf.format(-minutes, "minute");
  }
  if (minutes < 24 * 60) {
    return rtf.format(-Math.floor(minutes / 60), "hour");
  }
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(at);
}

export interface ChartDay {
  date: string;
  [type: string]: number | string;
}

// One row per day of the window in date order, each invoice type's total (0 when missing).
export function chartDays(series: readonly SeriesPoint[], types: readonly number[], w: DateWindow): ChartDay[] {
  const byDay = new Map<string, ChartDay>();
  for (let d = w.from; d <= w.to; d = shift(d, 1)) {
    const row: ChartDay = { date: d };
    for (const t of types) row[`t${t}`] = 0;
    byDay.set(d, row);
  }
  for (const p of series) {
    const row = byDay.get(p.date.slice(0, 10));
    if (row) {
      row[`t${p.invoiceType}`] = (Number(row[`t${p.invoiceType}`]) || 0) + p.total;
    }
  }
  return [...byDay.values()];
}

export interface Modules {
  loading: boolean;
  pos: boolean;
  events: boolean;
}

export function dashboardModules(keys: FeatureKeys): Modules {
  if (keys.state === "loading") return { loading: true, pos: false, events: false };
  if (keys.state === "unknown") return { loading: false, pos: true, events: true };
  return { loading: false, pos: keys.keys.includes("pos"), events: keys.keys.includes("events") };
}

export interface InvoiceBadgeRow {
  processingKind?: string | null | undefined;
  recordKind?: string | null | undefined;
  fiscalStatus?: string | null | undefined;
  efakturaStatus?: string | null | undefined;
}

// The status badge of a recent invoice: a catalog key of the pos messages, or a text.
export function invoiceBadge(row: InvoiceBadgeRow): { key?: string; text?: string; sef?: string; tone: Tone } {
  const fiscal = (row.fiscalStatus ?? "").toLowerCase();
  if (row.processingKind === "fiscalization" || row.recordKind === "fiscal_operation") {
    const tone: Tone = fiscal === "fiscalized" || fiscal === "success" ? "ok" : fiscal === "pending" ? "warn" : fiscal === "failed" || fiscal === "error" ? "bad" : "neu";
    return { key: fiscal === "pending" ? "invoices.badgeFiscalPending" : "invoices.badgeFiscal", tone };
  }
  if (row.processingKind === "efaktura" && row.efakturaStatus) {
    return { sef: row.efakturaStatus, tone: "info" };
  }
  const raw = row.fiscalStatus || row.processingKind || "";
  return { text: raw ? raw.charAt(0).toUpperCase() + raw.slice(1) : "—", tone: "neu" };
}

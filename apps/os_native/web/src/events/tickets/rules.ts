// The tickets screens' rules: the list query, the discount and seat texts, the dates as day/month/year
// with the time, and the status labels.
import type { Sort } from "../../blocks/DataTable";
import type { EvTicket } from "../../contract/events.tickets";

export const TICKET_SORT_KEYS = ["seat", "customer", "payment", "totalAmount", "statusLabel", "createdAt"] as const;
export type TicketSortKey = (typeof TICKET_SORT_KEYS)[number];
export type StatusFilter = "all" | "sold" | "voided";
export const KNOWN_STATUSES = ["reserved", "sold", "voided", "cancelled"] as const;

export interface TicketListState {
  scope: { eventId: string } | { displayId: string };
  status: StatusFilter;
  page: number;
  pageSize: number;
  search: string;
  sort: Sort | null;
}

export function ticketListInput(s: TicketListState) {
  const search = s.search.trim();
  const sortKey = s.sort && (TICKET_SORT_KEYS as readonly string[]).includes(s.sort.id) ? (s.sort.id as TicketSortKey) : null;
  return {
    ...s.scope,
    ...(s.status === "all" ? {} : { statusCode: s.status }),
    page: String(s.page),
    pageSize: String(s.pageSize),
    ...(search !== "" ? { search } : {}),
    ...(sortKey ? { sortBy: sortKey, sortOrder: s.sort!.desc ? ("desc" as const) : ("asc" as const) } : {}),
  };
}

// A decimal text as a number, a comma read as the point; anything else counts as 0.
export function decimalValue(text: string | null | undefined): number {
  const n = Number(String(text ?? "").trim().replace(",", "."));
  return String(text ?? "").trim() !== "" && Number.isFinite(n) ? n : 0;
}

export function hasDiscount(t: Pick<EvTicket, "discountAmount" | "discountPercent">): boolean {
  return decimalValue(t.discountAmount) > 0 || decimalValue(t.discountPercent) > 0;
}

export function discountText(t: Pick<EvTicket, "discountAmount" | "discountPercent" | "discountCode" | "currency">): string {
  const main = decimalValue(t.discountAmount) > 0 ? `${t.discountAmount} ${t.currency}` : `${t.discountPercent}%`;
  return t.discountCode ? `${main} · ${t.discountCode}` : main;
}

export function seatText(row: string | null | undefined, number: string | null | undefined, separator: string): string {
  return `${row ?? ""}${separator}${number ?? ""}`;
}

const pad = (n: number) => String(n).padStart(2, "0");

// 05/03/2026 19:30 in the window's time zone; a missing or invalid time shows the dash.
export function dayMonthYearTime(value: Date | string | null | undefined, dash = "—"): string {
  if (value === null || value === undefined || value === "") {
    return dash;
  }
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) {
    return dash;
  }
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function hoursMinutes(d: Date): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Narrow screens: tickets grouped by the day of sale, newest first.
export function groupByDay<T extends { createdAt: Date }>(rows: readonly T[]): { day: string; date: Date; rows: T[] }[] {
  const sorted = [...rows].sort((a, b) => b.createdAt.getTime() - a.createdAt.getTime());
  const groups: { day: string; date: Date; rows: T[] }[] = [];
  for (const row of sorted) {
    const day = dayKey(row.createdAt);
    const last = groups[groups.length - 1];
    if (last && last.day === day) {
      last.rows.push(row);
    } else {
      groups.push({ day, date: row.createdAt, rows: [row] });
    }
  }
  return groups;
}

// The edit-holder form's values as the back end takes them: trimmed, blank as null.
export function holderInput(id: string, values: { contactName: string; contactEmail: string; contactPhone: string }) {
  const v = (s: string) => (s.trim() === "" ? null : s.trim());
  return { id, contactName: v(values.contactName), contactEmail: v(values.contactEmail), contactPhone: v(values.contactPhone) };
}

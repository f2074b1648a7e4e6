// Due dates of plain and e-invoicing documents: calendar dates in Belgrade, days added on the date
// alone, and the term a due date stands for.
const BELGRADE = new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Belgrade", year: "numeric", month: "2-digit", day: "2-digit" });

export const DUE_TERMS = [8, 15, 30, 60] as const;

// The Belgrade calendar date of a moment, as "YYYY-MM-DD".
export function belgradeDate(at: Date): string {
  const parts = Object.fromEntries(BELGRADE.formatToParts(at).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

function dayNumber(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!m) {
    return null;
  }
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(ms) ? null : Math.round(ms / 86_400_000);
}

export function addDays(date: string, days: number): string {
  const n = dayNumber(date);
  if (n === null) {
    return date;
  }
  return new Date((n + days) * 86_400_000).toISOString().slice(0, 10);
}

// Days from the issue date to the due date; 0 when there is no due date (due on the issue day).
export function termDays(issueDate: string, dueDate: string): number {
  const from = dayNumber(issueDate);
  const to = dayNumber(dueDate);
  return from === null || to === null ? 0 : to - from;
}

// The earliest due date allowed: the issue date in Belgrade, today when there is none.
export function earliestDue(issuedAt: Date | null, now: Date): string {
  return belgradeDate(issuedAt ?? now);
}

export function dueBeforeIssue(issueDate: string, dueDate: string): boolean {
  return dueDate.trim() !== "" && dayNumber(dueDate) !== null && termDays(issueDate, dueDate) < 0;
}

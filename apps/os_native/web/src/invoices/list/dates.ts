// The list's on-screen date: day/month/year with two-digit day and month, on the Belgrade calendar
// (a text already a plain date stays that date). The CSV has its own form (csv.ts).
import { belgradeDate } from "./badges";

export function shortDate(value: Date | string | null | undefined): string {
  if (value === null || value === undefined || value === "") {
    return "—";
  }
  const plain = typeof value === "string" ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim()) : null;
  const ymd = plain ? `${plain[1]}-${plain[2]}-${plain[3]}` : (() => {
    const at = value instanceof Date ? value : new Date(value);
    return Number.isNaN(at.getTime()) ? null : belgradeDate(at);
  })();
  if (!ymd) {
    return "—";
  }
  const [y, m, d] = ymd.split("-");
  return `${d}/${m}/${y}`;
}

// The list's CSV file: ";" between fields, quoting where a field needs it, amounts with a decimal
// comma, dates as dd.mm.yyyy, CR LF after every line and a byte order mark first. A text cell that a
// spreadsheet would run as a formula gets a leading apostrophe; the amounts and dates formatted here
// are left alone.
import { belgradeDate } from "./badges";

const FORMULA_START = /^[=+\-@\t\r]/;

export type CsvCell = { text: string } | { amount: unknown } | { date: unknown };

export function quoteField(value: string): string {
  return /[";\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

export function csvText(value: string): string {
  return FORMULA_START.test(value) ? `'${value}` : value;
}

export function csvAmount(value: unknown): string {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n.toFixed(2).replace(".", ",") : "";
}

// A text already year-month-day is rearranged as it stands; a moment is read on the Belgrade calendar.
export function csvDate(value: unknown): string {
  if (value === null || value === undefined || value === "") {
    return "";
  }
  if (typeof value === "string") {
    const plain = /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
    if (plain) {
      return `${plain[3]}.${plain[2]}.${plain[1]}`;
    }
  }
  const at = value instanceof Date ? value : new Date(String(value));
  if (Number.isNaN(at.getTime())) {
    return "";
  }
  const [y, m, d] = belgradeDate(at).split("-");
  return `${d}.${m}.${y}`;
}

function cellText(cell: CsvCell): string {
  if ("text" in cell) {
    return csvText(cell.text);
  }
  if ("amount" in cell) {
    return csvAmount(cell.amount);
  }
  return csvDate(cell.date);
}

export function csvFile(header: readonly string[], rows: readonly (readonly CsvCell[])[]): string {
  const lines = [header.map((h) => quoteField(csvText(h))), ...rows.map((r) => r.map((c) => quoteField(cellText(c))))];
  return "\uFEFF" + lines.map((l) => l.join(";") + "\r\n").join("");
}

// The export's file name: the prefix, a hyphen and today as yyyymmdd.
export function exportFileName(prefix: string, today: Date, extension: "csv" | "zip"): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${prefix}-${today.getFullYear()}${pad(today.getMonth() + 1)}${pad(today.getDate())}.${extension}`;
}

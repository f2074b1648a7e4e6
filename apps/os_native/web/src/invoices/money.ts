// The interface's money rules: one rounding, percentage clamping, currencies and units, quantity
// display, and the line, invoice and payment amounts every screen computes the same way.

export const CURRENCIES = ["RSD", "EUR", "USD", "CHF", "GBP"] as const;
export type Currency = (typeof CURRENCIES)[number];
export const UNITS = ["kom", "kg", "g", "l", "ml", "m", "m2", "m3", "h", "dan", "par", "pak"] as const;
export type Unit = (typeof UNITS)[number];

export function isUnit(value: unknown): value is Unit {
  return typeof value === "string" && (UNITS as readonly string[]).includes(value);
}

// round(x): the nearest integer to (x + 2^-52) × 100, halves up, divided by 100. The small term
// lifts products such as 1.005 × 100 = 100.49999… back over the half.
export function moneyRound(x: number): number {
  return Math.floor((x + 2 ** -52) * 100 + 0.5) / 100;
}

// Missing, empty, not a number or negative is 0; above 100 is 100.
export function clampPercent(p: unknown): number {
  const n = typeof p === "string" ? (p.trim() === "" ? NaN : Number(p.trim())) : typeof p === "number" ? p : NaN;
  if (!Number.isFinite(n) || n < 0) {
    return 0;
  }
  return Math.min(n, 100);
}

export function isCurrency(value: unknown): value is Currency {
  return typeof value === "string" && (CURRENCIES as readonly string[]).includes(value);
}

// Up to 3 decimals with trailing zeros and a trailing point removed; "0" for anything not finite.
export function formatQuantity(q: unknown): string {
  const n = typeof q === "number" ? q : typeof q === "string" && q.trim() !== "" ? Number(q) : NaN;
  if (!Number.isFinite(n)) {
    return "0";
  }
  const text = n.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
  return text === "-0" ? "0" : text;
}

// A number typed or stored as text; anything that does not read as a finite number is 0.
export function parseNumber(value: unknown): number {
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : 0;
  }
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value.trim());
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

export interface LineAmounts {
  unitPrice: number;
  subtotal: number;
  discount: number;
  total: number;
}

// The unit price is rounded first, so the shown total always follows from the shown price.
export function lineAmounts(quantity: unknown, unitPrice: unknown, discountPercent: unknown): LineAmounts {
  const price = moneyRound(parseNumber(unitPrice));
  const subtotal = moneyRound(parseNumber(quantity) * price);
  const discount = moneyRound((subtotal * clampPercent(discountPercent)) / 100);
  return { unitPrice: price, subtotal, discount, total: moneyRound(Math.max(0, subtotal - discount)) };
}

export interface InvoiceAmounts {
  linesTotal: number;
  discountPercent: number;
  discount: number;
  amount: number;
}

export function invoiceAmounts(lineTotals: readonly number[], discountPercent: unknown): InvoiceAmounts {
  const linesTotal = moneyRound(lineTotals.filter(Number.isFinite).reduce((s, t) => s + t, 0));
  const percent = clampPercent(discountPercent);
  const discount = moneyRound((linesTotal * percent) / 100);
  return { linesTotal, discountPercent: percent, discount, amount: moneyRound(Math.max(0, linesTotal - discount)) };
}

// A payment amount as typed: the first "," is the decimal mark; empty, negative or unreadable is 0.
export function paymentAmount(text: unknown): number {
  const t = String(text ?? "").replace(",", ".").trim();
  if (t === "") {
    return 0;
  }
  const v = Number(t);
  if (!Number.isFinite(v)) {
    return 0;
  }
  return Math.floor(Math.max(0, v) * 100 + 0.5) / 100;
}

export interface Payment {
  paymentType: number;
  amount: number;
}

// Only amounts above 0 count; the sum is rounded like a typed amount.
export function paymentsSum(payments: readonly Payment[]): number {
  const sum = payments.filter((p) => p.amount > 0).reduce((s, p) => s + p.amount, 0);
  return Math.floor(Math.max(0, sum) * 100 + 0.5) / 100;
}

export function money2(x: number): string {
  return moneyRound(x).toFixed(2);
}

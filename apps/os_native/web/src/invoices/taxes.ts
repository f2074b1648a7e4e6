// The tax choices of an invoice line, the tax a picked product brings, and the tax breakdown of
// gross line totals.
import { deviceTaxOptions, type TaxLabelOption } from "../fiscal/codeTables";
import { moneyRound } from "./money";

export type ProcessingKind = "basic" | "efaktura" | "fiscalization";

export const RATE_OPTIONS: readonly TaxLabelOption[] = [
  { value: "0", label: "0%" },
  { value: "10", label: "10%" },
  { value: "20", label: "20%" },
];

// Plain and e-invoicing documents carry a rate; fiscal receipts one of the device's labels.
export function taxOptions(kind: ProcessingKind, currentTaxRates: unknown): TaxLabelOption[] {
  return kind === "fiscalization" ? deviceTaxOptions(currentTaxRates) : [...RATE_OPTIONS];
}

// The device rates a fiscal receipt's options come from: while the back end is out of reach this
// machine's fiscal processor's, else (or when the processor gives none) the last status read's.
export function fiscalTaxRates(state: { offline: boolean; offlineRates: unknown; onlineRates: unknown }): unknown {
  return state.offline && state.offlineRates !== null && state.offlineRates !== undefined ? state.offlineRates : state.onlineRates;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// A sefTax of "0", "10" or "20" takes that option; else the first label naming the rate as
// "<rate>.00", " <rate> %" or "(<rate>%"; else the first option.
export function matchSefTax(options: readonly TaxLabelOption[], sefTax: string | null | undefined): string | null {
  if (options.length === 0) {
    return null;
  }
  const rate = (sefTax ?? "").trim();
  if (rate === "0" || rate === "10" || rate === "20") {
    const exact = options.find((o) => o.value === rate);
    if (exact) {
      return exact.value;
    }
  }
  if (rate !== "") {
    const spaced = new RegExp(`\\s${escapeRegExp(rate)} %`);
    const found = options.find((o) => o.label.includes(`${rate}.00`) || spaced.test(o.label) || o.label.includes(`(${rate}%`));
    if (found) {
      return found.value;
    }
  }
  return options[0]!.value;
}

export interface ProductTaxes {
  sefTax?: string | null | undefined;
  fiscalTax?: string | null | undefined;
}

// Fiscal receipts keep the product's device label when the device has it (labels compared by
// exact code points: Cyrillic and Latin look-alikes differ).
export function productTax(kind: ProcessingKind, options: readonly TaxLabelOption[], product: ProductTaxes): string | null {
  if (kind === "fiscalization") {
    const label = product.fiscalTax ?? "";
    if (label !== "" && options.some((o) => o.value === label)) {
      return label;
    }
  }
  return matchSefTax(options, product.sefTax);
}

// The rate of a line's tax: "0", "10" and "20" themselves, else the number before "%" in the
// option's label; null when unknown.
export function lineRate(tax: string, options: readonly TaxLabelOption[]): number | null {
  if (tax === "0" || tax === "10" || tax === "20") {
    return Number(tax);
  }
  const option = options.find((o) => o.value === tax);
  const match = option ? /(\d+(?:\.\d+)?)\s*%/.exec(option.label) : null;
  return match ? Number(match[1]) : null;
}

interface RateCategory {
  categoryType?: unknown;
  taxRates?: { label?: unknown; rate?: unknown }[];
}

// A line's tax as a rate for a document that is not fiscal: "20" or "20%" stays a rate, a device
// label becomes its rate when that is 0, 10 or 20 (amount-per-unit categories skipped).
export function taxToRate(tax: string, currentTaxRates: unknown): string {
  const numeric = /^\s*(\d+(?:\.\d+)?)\s*%?\s*$/.exec(tax);
  if (numeric) {
    const n = Number(numeric[1]);
    return n === 0 || n === 10 || n === 20 ? String(n) : tax;
  }
  const categories = (currentTaxRates as { taxCategories?: unknown } | null | undefined)?.taxCategories;
  for (const category of Array.isArray(categories) ? (categories as RateCategory[]) : []) {
    if (category?.categoryType === 2) {
      continue;
    }
    for (const rate of Array.isArray(category?.taxRates) ? category.taxRates : []) {
      if (rate?.label === tax && (rate.rate === 0 || rate.rate === 10 || rate.rate === 20)) {
        return String(rate.rate);
      }
    }
  }
  return tax;
}

export interface TaxLine {
  tax: string;
  totalAmount: number;
  unitPrice?: number;
}

export interface TaxGroup {
  label: string;
  tax: number;
}

export interface TaxBreakdown {
  net: number;
  tax: number;
  // Per-label tax of the lines with a rate above 0.
  groups: TaxGroup[];
  // The stored amount was net of tax: the lines shown raised to gross.
  netLines: boolean;
  shown: boolean;
}

function groupLabel(tax: string, options: readonly TaxLabelOption[]): string {
  const option = options.find((o) => o.value === tax);
  const inParens = option ? /\(\s*(\d+(?:\.\d+)?)\s*%/.exec(option.label) : null;
  if (inParens) {
    return `${Number(inParens[1])}%`;
  }
  return tax === "10" || tax === "20" ? `${tax}%` : tax;
}

// Totals are gross. An unknown rate on any line shows no breakdown. A stored amount 0.01 or more
// away from the lines' sum means the lines were net: the difference is the tax.
export function taxBreakdown(lines: readonly TaxLine[], options: readonly TaxLabelOption[], storedAmount?: number | null): TaxBreakdown {
  const sum = moneyRound(lines.reduce((s, l) => s + (Number.isFinite(l.totalAmount) ? l.totalAmount : 0), 0));
  const rates = lines.map((l) => lineRate(l.tax, options));
  const groups = new Map<string, number>();
  const addGroup = (line: TaxLine, tax: number) => {
    const label = groupLabel(line.tax, options);
    groups.set(label, (groups.get(label) ?? 0) + tax);
  };
  if (storedAmount !== undefined && storedAmount !== null && Number.isFinite(storedAmount) && Math.abs(storedAmount - sum) >= 0.01 - 1e-9) {
    const tax = moneyRound(storedAmount - sum);
    lines.forEach((line, i) => {
      const r = rates[i];
      if (r !== null && r !== undefined && r > 0) {
        addGroup(line, line.totalAmount * (r / 100));
      }
    });
    return {
      net: sum,
      tax: storedAmount >= sum ? tax : 0,
      groups: [...groups].map(([label, t]) => ({ label, tax: moneyRound(t) })),
      netLines: true,
      shown: storedAmount >= sum,
    };
  }
  if (rates.some((r) => r === null)) {
    return { net: sum, tax: 0, groups: [], netLines: false, shown: false };
  }
  let net = 0;
  let tax = 0;
  lines.forEach((line, i) => {
    const r = rates[i]!;
    if (r > 0) {
      const lineNet = line.totalAmount / (1 + r / 100);
      net += lineNet;
      tax += line.totalAmount - lineNet;
      addGroup(line, line.totalAmount - lineNet);
    } else {
      net += line.totalAmount;
    }
  });
  return { net: moneyRound(net), tax: moneyRound(tax), groups: [...groups].map(([label, t]) => ({ label, tax: moneyRound(t) })), netLines: false, shown: true };
}

// For display of net lines: each line with a rate above 0 raised to gross, to 2 decimals.
export function grossLine<T extends TaxLine>(line: T, options: readonly TaxLabelOption[]): T {
  const r = lineRate(line.tax, options);
  if (r === null || r <= 0) {
    return line;
  }
  const f = 1 + r / 100;
  return { ...line, totalAmount: moneyRound(line.totalAmount * f), ...(line.unitPrice !== undefined ? { unitPrice: moneyRound(line.unitPrice * f) } : {}) };
}

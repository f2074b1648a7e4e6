// The advance-article presets an advance receipt carries (one line per tax group) and the
// interface's own preview of those lines: the advance spread over the order's tax groups.
import { deviceLabelMap, taxLabel, type DeviceLabelMap } from "../../offline/readModels/taxLabels";
import { moneyRound } from "../money";

export interface AdvancePreset {
  code: number;
  name: string;
  fiscalLabel: string;
  rate: number;
}

// Names hold Cyrillic labels, the fiscal label column Latin ones; both are written as escapes and
// compared by exact code points. Preset 13 pairs Latin "A" with 0 % although the default label
// map has A at 20 %: kept as the table gives it.
export const ADVANCE_PRESETS: readonly AdvancePreset[] = [
  { code: 10, name: "\u0410\u0432\u0430\u043d\u0441 (\u0402)", fiscalLabel: "A", rate: 20 },
  { code: 11, name: "\u0410\u0432\u0430\u043d\u0441 (\u0415)", fiscalLabel: "B", rate: 10 },
  { code: 12, name: "\u0410\u0432\u0430\u043d\u0441 (\u0413)", fiscalLabel: "E", rate: 0 },
  { code: 13, name: "\u0410\u0432\u0430\u043d\u0441 (\u0410)", fiscalLabel: "A", rate: 0 },
];

// Without any device rates a label's rate is the usual default.
const FIXED_RATES = new Map<string, number>([
  ["A", 20],
  ["B", 10],
  ["E", 0],
]);

// The label between the parentheses of a preset's name.
export function presetLabel(preset: AdvancePreset): string {
  return /\(([^)]*)\)/.exec(preset.name)?.[1] ?? "";
}

export class NoAdvancePreset extends Error {
  override readonly name = "NoAdvancePreset";
  constructor(
    readonly label: string,
    readonly rate: number | undefined,
  ) {
    super(`No advance-article preset for tax label "${label}"${rate === undefined ? "" : ` (${rate}%)`}.`);
  }
}

// By the label in the preset's name when the device's rate for it is unknown or the preset's own;
// else the first preset with the device's rate (the fixed rates when the device gives none).
export function presetFor(label: string, deviceMap: DeviceLabelMap): AdvancePreset {
  const deviceRate = deviceMap.get(label);
  const named = ADVANCE_PRESETS.find((p) => presetLabel(p) === label);
  if (named && (deviceRate === undefined || deviceRate === named.rate)) {
    return named;
  }
  const rate = deviceRate ?? (deviceMap.size === 0 ? FIXED_RATES.get(label) : undefined);
  const byRate = rate === undefined ? undefined : ADVANCE_PRESETS.find((p) => p.rate === rate);
  if (!byRate) {
    throw new NoAdvancePreset(label, rate);
  }
  return byRate;
}

export interface PreviewLine {
  preset: AdvancePreset;
  // The order's own label the line stands for.
  label: string;
  quantity: 1;
  unitPrice: number;
  totalAmount: number;
}

// An error names the label (and its rate, when known) that has no preset; other label failures
// carry only their message.
export type Preview = { kind: "none" } | { kind: "lines"; lines: PreviewLine[] } | { kind: "error"; message: string; label?: string; rate?: number };

export interface OrderLine {
  taxLabel: string;
  totalAmount: number;
}

// Shares by group total, largest first; the rounding residue goes to the largest group.
export function advancePreview(lines: readonly OrderLine[], advance: number, currentTaxRates: unknown): Preview {
  const amount = moneyRound(advance);
  if (!(amount > 0)) {
    return { kind: "none" };
  }
  const groups = new Map<string, number>();
  for (const line of lines) {
    if (Number.isFinite(line.totalAmount)) {
      groups.set(line.taxLabel, (groups.get(line.taxLabel) ?? 0) + line.totalAmount);
    }
  }
  const grand = [...groups.values()].reduce((s, v) => s + v, 0);
  if (!(grand > 0)) {
    return { kind: "none" };
  }
  const sorted = [...groups].sort((a, b) => b[1] - a[1]);
  const shares = sorted.map(([, total]) => moneyRound((total / grand) * amount));
  shares[0] = moneyRound(shares[0]! + amount - moneyRound(shares.reduce((s, v) => s + v, 0)));
  const deviceMap = deviceLabelMap(currentTaxRates);
  try {
    const out: PreviewLine[] = [];
    sorted.forEach(([label], n) => {
      const share = shares[n]!;
      if (share > 0) {
        const preset = presetFor(taxLabel(label, deviceMap), deviceMap);
        out.push({ preset, label, quantity: 1, unitPrice: share, totalAmount: share });
      }
    });
    return { kind: "lines", lines: out };
  } catch (error) {
    if (error instanceof NoAdvancePreset) {
      return { kind: "error", message: error.message, label: error.label, ...(error.rate === undefined ? {} : { rate: error.rate }) };
    }
    return { kind: "error", message: error instanceof Error ? error.message : String(error) };
  }
}

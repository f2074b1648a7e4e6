// The fiscal device's tax labels for a product's tax text: by the device's own label map when it
// has one, else by the usual defaults (20 % "A", 10 % "B", 0 % "E").
export type DeviceLabelMap = ReadonlyMap<string, number>;

const DEFAULT_LABELS = new Map<number, string>([
  [20, "A"],
  [10, "B"],
  [0, "E"],
]);

const NAMED_RATES: Record<string, number> = { standard: 20, reduced: 10, zero: 0 };

// From the device's tax settings: {taxCategories: [{taxRates: [{label, rate}]}]}; anything malformed
// is left out, and a missing input gives an empty map.
export function deviceLabelMap(settings: unknown): Map<string, number> {
  const map = new Map<string, number>();
  const categories = (settings as { taxCategories?: unknown } | null | undefined)?.taxCategories;
  if (!Array.isArray(categories)) {
    return map;
  }
  for (const category of categories) {
    const rates = (category as { taxRates?: unknown } | null)?.taxRates;
    if (!Array.isArray(rates)) {
      continue;
    }
    for (const entry of rates) {
      const label = (entry as { label?: unknown } | null)?.label;
      const rate = (entry as { rate?: unknown } | null)?.rate;
      if (typeof label === "string" && label.trim() !== "" && typeof rate === "number" && Number.isFinite(rate)) {
        map.set(label.trim(), rate);
      }
    }
  }
  return map;
}

export function taxRate(taxText: string): number | undefined {
  const t = taxText.trim();
  if (t === "") {
    return 20;
  }
  const named = NAMED_RATES[t.toLowerCase()];
  if (named !== undefined) {
    return named;
  }
  const m = /^(\d+(?:[.,]\d+)?)\s*%?$/.exec(t);
  return m ? Number(m[1]!.replace(",", ".")) : undefined;
}

// The one label for the tax text; throws with the text the user reads when the device has no label
// or several labels with the rate.
export function taxLabel(taxText: string, deviceMap: DeviceLabelMap | undefined): string {
  const t = taxText.trim();
  const rate = taxRate(t);
  if (rate === undefined) {
    return t;
  }
  if (!deviceMap || deviceMap.size === 0) {
    return DEFAULT_LABELS.get(rate) ?? t;
  }
  const matching = [...deviceMap].filter(([, r]) => Math.abs(r - rate) < 1e-9).map(([label]) => label);
  if (matching.length === 1) {
    return matching[0]!;
  }
  if (matching.length === 0) {
    const available = [...deviceMap].map(([label, r]) => `${label} (${r}%)`).join(", ");
    throw new Error(`No tax label on the fiscal device (PFR) has a ${rate}% rate. Available labels: ${available}. Set the item tax to one of the device labels and try again.`);
  }
  throw new Error(
    `Several tax labels on the fiscal device (PFR) have a ${rate}% rate (${matching.join(", ")}), so the label cannot be chosen from the rate. Set the item tax to the exact device label and try again.`,
  );
}

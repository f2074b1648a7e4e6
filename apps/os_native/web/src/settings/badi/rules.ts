// The outside fiscalization provider page's rules: the form read from the settings (the auth token is
// write-only and never pre-filled), the local-or-cloud hint, the checks after a tried save, the save's
// input and the rows of SKUs per tax label.
import type { BadiSettings } from "../../contract/settings.integrations";
import { isLocalEndpoint } from "../../fiscal/route";
import { orNull } from "../fieldRules";

export type BadiForm = {
  enabled: boolean;
  baseUrl: string;
  authToken: string;
  clientId: string;
  storeId: string;
  ticketSku: string;
  // Label to the typed SKU; a row's order is the map's.
  skuByLabel: Readonly<Record<string, string>>;
  defaultPayment: "cash" | "card";
};

export const EMPTY_BADI_FORM: BadiForm = { enabled: false, baseUrl: "", authToken: "", clientId: "", storeId: "", ticketSku: "", skuByLabel: {}, defaultPayment: "cash" };

export function badiFormOf(s: BadiSettings): BadiForm {
  return {
    enabled: s.enabled,
    baseUrl: s.baseUrl ?? "",
    authToken: "",
    clientId: s.clientId ?? "",
    storeId: s.storeId ?? "",
    ticketSku: s.ticketSku === null || s.ticketSku === undefined ? "" : String(s.ticketSku),
    skuByLabel: Object.fromEntries(Object.entries(s.ticketSkuByFiscalTax ?? {}).map(([label, sku]) => [label, String(sku)])),
    defaultPayment: s.defaultPayment ?? "cash",
  };
}

// Only a hint: an address of this machine or a private network is the provider's API on the till.
export type EndpointMode = "empty" | "local" | "cloud";

export function endpointMode(baseUrl: string): EndpointMode {
  if (baseUrl.trim() === "") {
    return "empty";
  }
  return isLocalEndpoint(baseUrl) ? "local" : "cloud";
}

// Whole numbers of at least 1, written as digits only.
export function skuOf(raw: string): number | null {
  const t = raw.trim();
  return /^\d+$/.test(t) && Number(t) >= 1 && Number.isSafeInteger(Number(t)) ? Number(t) : null;
}

export interface BadiErrors {
  baseUrl?: true;
  ticketSku?: true;
  // Labels whose typed SKU is not a whole number of at least 1.
  labels?: string[];
}

export function badiErrors(form: BadiForm): BadiErrors {
  const errors: BadiErrors = {};
  if (form.enabled && form.baseUrl.trim() === "") {
    errors.baseUrl = true;
  }
  if (form.enabled && skuOf(form.ticketSku) === null) {
    errors.ticketSku = true;
  }
  const bad = Object.entries(form.skuByLabel)
    .filter(([, sku]) => sku.trim() !== "" && skuOf(sku) === null)
    .map(([label]) => label);
  if (bad.length > 0) {
    errors.labels = bad;
  }
  return errors;
}

export function hasErrors(errors: BadiErrors): boolean {
  return errors.baseUrl === true || errors.ticketSku === true || (errors.labels?.length ?? 0) > 0;
}

export function skuMap(skuByLabel: Readonly<Record<string, string>>): Record<string, number> | null {
  const entries = Object.entries(skuByLabel).flatMap(([label, raw]) => {
    const sku = skuOf(raw);
    return sku === null ? [] : [[label, sku] as const];
  });
  return entries.length === 0 ? null : Object.fromEntries(entries);
}

export function badiSaveInput(form: BadiForm) {
  const sku = skuOf(form.ticketSku);
  return {
    enabled: form.enabled,
    baseUrl: orNull(form.baseUrl),
    ...(form.authToken.trim() === "" ? {} : { authToken: form.authToken.trim() }),
    clientId: orNull(form.clientId),
    storeId: orNull(form.storeId),
    ticketSku: sku,
    ticketSkuByFiscalTax: skuMap(form.skuByLabel),
    defaultPayment: form.defaultPayment,
  };
}

export interface LabelRow {
  label: string;
  onDevice: boolean;
  // Marked only when the device reports labels at all.
  notOnDevice: boolean;
}

// The device's labels first, then the map's own labels.
export function labelRows(deviceLabels: readonly string[], skuByLabel: Readonly<Record<string, string>>): LabelRow[] {
  const device = [...new Set(deviceLabels)];
  const known = new Set(device);
  const rows: LabelRow[] = device.map((label) => ({ label, onDevice: true, notOnDevice: false }));
  for (const label of Object.keys(skuByLabel)) {
    if (!known.has(label)) {
      rows.push({ label, onDevice: false, notOnDevice: device.length > 0 });
      known.add(label);
    }
  }
  return rows;
}

export type AddLabel = { ok: true; skuByLabel: Record<string, string> } | { ok: false; reason: "empty" | "duplicate" };

export function addLabel(deviceLabels: readonly string[], skuByLabel: Readonly<Record<string, string>>, typed: string): AddLabel {
  const label = typed.trim();
  if (label === "") {
    return { ok: false, reason: "empty" };
  }
  if (labelRows(deviceLabels, skuByLabel).some((row) => row.label === label)) {
    return { ok: false, reason: "duplicate" };
  }
  return { ok: true, skuByLabel: { ...skuByLabel, [label]: "" } };
}

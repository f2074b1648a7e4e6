// The code tables the fiscal screens share: the tax authority's buyer identification and optional
// buyer field codes, the invoice, transaction and payment type options, the buyer id of a fiscal
// request, and the tax labels a user may pick (the device's current rates plus the outside
// provider's own labels).
import { useQuery } from "@tanstack/react-query";

import { api } from "../app/services";
import { queryKey } from "../contract/client";

export interface FiscalCode {
  code: string;
  labelSr: string;
  labelEn: string;
}

const code = (c: string, labelSr: string, labelEn: string): FiscalCode => ({ code: c, labelSr, labelEn });

export const BUYER_IDENTIFICATION_CODES: readonly FiscalCode[] = [
  code("10", "ПИБ купца", "Buyer PIB"),
  code("11", "ЈМБГ", "JMBG"),
  code("12", "ПИБ и ЈБКЈС купца (ПИБ:ЈБКЈС)", "Buyer PIB and JBKJS (PIB:JBKJS)"),
  code("13", "Код пензионерске картице", "Pensioner card code"),
  code("14", "ПИБ", "PIB (agricultural legal entity)"),
  code("15", "ЈМБГ", "JMBG (agricultural sole proprietor)"),
  code("16", "БПГ", "BPG (farm household number)"),
  code("20", "Број личне карте", "ID card number"),
  code("21", "Број избегличке легитимације", "Refugee ID number"),
  code("22", "ЕБС", "EBS (foreigner registered stay)"),
  code("23", "Број пасоша", "Passport number"),
  code("30", "Број пасоша", "Passport (foreign natural person)"),
  code("31", "Број дипломатске легитимације/ЛК", "Diplomatic ID / ID card"),
  code("32", "Број личне карте MKD", "ID card (North Macedonia)"),
  code("33", "Број личне карте MNE", "ID card (Montenegro)"),
  code("34", "Број личне карте ALB", "ID card (Albania)"),
  code("35", "Број личне карте BIH", "ID card (Bosnia and Herzegovina)"),
  code("36", "Број личне карте (EU/CH/NO/IS)", "ID card (EU, Switzerland, Norway, Iceland)"),
  code("40", "Порески ИД из стране државе (TIN)", "Foreign TIN"),
];

export const BUYER_OPTIONAL_FIELD_CODES: readonly FiscalCode[] = [
  code("20", "Број СНПДВ", "SNPDV form number"),
  code("21", "Број ЛНПДВ", "LNPDV form number"),
  code("30", "Број ППО-ПДВ", "PPO-PDV verification number"),
  code("31", "Број ЗППО-ПДВ", "ZPPO-PDV verification number"),
  code("32", "Број МППО-ПДВ", "MPPO-PDV verification number"),
  code("33", "Број ИППО-ПДВ", "IPPO-PDV verification number"),
  code("50", "Број корпорацијске картице", "Corporate card number"),
  code("60", "Временски период (Промет-рефундација)", "Period (corporate card refund)"),
];

// The kinds whose value is the buyer's TIN.
const TIN_KINDS = new Set(["10", "14"]);

export function codeLabel(entry: FiscalCode, locale: string): string {
  return locale === "sr" ? entry.labelSr : entry.labelEn;
}

// The organisation's lists when it has any, else the built-in ones.
export function fiscalFormCodes(answer: { buyerIdentificationCodes?: readonly FiscalCode[]; buyerOptionalFieldCodes?: readonly FiscalCode[] } | null | undefined) {
  const own = (list: readonly FiscalCode[] | undefined, fallback: readonly FiscalCode[]) => (list && list.length > 0 ? list : fallback);
  return {
    buyerIdentificationCodes: own(answer?.buyerIdentificationCodes, BUYER_IDENTIFICATION_CODES),
    buyerOptionalFieldCodes: own(answer?.buyerOptionalFieldCodes, BUYER_OPTIONAL_FIELD_CODES),
  };
}

export const FORM_CODES_FRESH_MS = 300_000;

// The buyer code books of the fiscal forms; the built-in ones while loading or when unavailable.
export function useFiscalFormCodes() {
  const answer = useQuery({
    queryKey: queryKey("pos.getEsirFiscalFormOptions", {}),
    queryFn: () => api.pos.getEsirFiscalFormOptions({}),
    retry: false,
    refetchOnWindowFocus: false,
    staleTime: FORM_CODES_FRESH_MS,
  });
  return fiscalFormCodes(answer.data);
}

// The buyerId of a fiscal request: "kind:value", or nothing.
export function buyerIdentificationText(kind: string | null | undefined, tin: string | null | undefined, value: string | null | undefined): string | undefined {
  const k = (kind ?? "").trim();
  const taxId = (tin ?? "").trim();
  if (k === "") {
    return taxId !== "" ? `10:${taxId}` : undefined;
  }
  const v = TIN_KINDS.has(k) && taxId !== "" ? taxId : (value ?? "").trim();
  return v !== "" ? `${k}:${v}` : undefined;
}

export interface CodeOption {
  value: string;
  // A message key of the "pos" namespace.
  labelKey: string;
}

const INVOICE_TYPES: readonly CodeOption[] = ["normal", "proforma", "copy", "training", "advance"].map((name, i) => ({ value: String(i), labelKey: `invoices.sdcInvoiceType.${name}` }));

// A copy (2) is made from a signed receipt, never chosen: it is offered only when it is the current value.
export function invoiceTypeOptions(current: string | null | undefined): CodeOption[] {
  return INVOICE_TYPES.filter((o) => o.value !== "2" || current === "2");
}

export const TRANSACTION_TYPE_OPTIONS: readonly CodeOption[] = [
  { value: "0", labelKey: "invoices.sdcTransactionType.sale" },
  { value: "1", labelKey: "invoices.sdcTransactionType.refund" },
];

export const PAYMENT_TYPE_OPTIONS: readonly CodeOption[] = ["other", "cash", "card", "check", "wireTransfer", "voucher", "mobileMoney"].map((name, i) => ({
  value: String(i),
  labelKey: `invoices.sdcPaymentType.${name}`,
}));

export interface TaxLabelOption {
  value: string;
  label: string;
}

export const UNSET_TAX_LABEL = "__fiscal_tax_label_unset__";

export function unsetMarker(label: string | null | undefined): string {
  const trimmed = (label ?? "").trim();
  return trimmed === "" ? UNSET_TAX_LABEL : trimmed;
}

export function ensureOption(options: readonly TaxLabelOption[], value: string | null | undefined): TaxLabelOption[] {
  if (!value || value === UNSET_TAX_LABEL || options.some((o) => o.value === value)) {
    return [...options];
  }
  return [...options, { value, label: value }];
}

interface Category {
  name?: unknown;
  categoryType?: unknown;
  taxRates?: unknown;
}

// One option per rate of the device's current tax rates.
export function deviceTaxOptions(currentTaxRates: unknown): TaxLabelOption[] {
  const categories = (currentTaxRates as { taxCategories?: unknown } | null | undefined)?.taxCategories;
  if (!Array.isArray(categories)) {
    return [];
  }
  const options: TaxLabelOption[] = [];
  for (const category of categories as Category[]) {
    const name = typeof category?.name === "string" ? category.name : "";
    const unit = category?.categoryType === 2 ? " RSD" : " %";
    for (const rate of Array.isArray(category?.taxRates) ? (category.taxRates as { label?: unknown; rate?: unknown; id?: unknown }[]) : []) {
      const label = typeof rate?.label === "string" ? rate.label : "";
      const value = label !== "" ? label : rate?.id !== undefined && rate.id !== null ? String(rate.id) : `${name}-${label}`;
      const percent = typeof rate?.rate === "number" ? rate.rate.toFixed(2) : String(rate?.rate ?? "");
      options.push({ value, label: `Tax Label ${label} - ${name} ( ${percent}${unit} )` });
    }
  }
  return options;
}

export interface TaxLabelOptions {
  options: TaxLabelOption[];
  // The device gave none; the labels come from the outside provider's map alone.
  fromBadiMap: boolean;
  badiOnlyLabels: string[];
}

export function taxLabelOptions(currentTaxRates: unknown, badiMap: Readonly<Record<string, unknown>> | null | undefined, suffix?: string): TaxLabelOptions {
  const device = deviceTaxOptions(currentTaxRates);
  const known = new Set(device.map((o) => o.value));
  const badiOnlyLabels = [...new Set(Object.keys(badiMap ?? {}).map((k) => k.trim()))].filter((k) => k !== "" && !known.has(k)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const extra = badiOnlyLabels.map((label) => ({ value: label, label: suffix ? `${label} \u2014 ${suffix}` : label }));
  return { options: [...device, ...extra], fromBadiMap: device.length === 0 && extra.length > 0, badiOnlyLabels };
}

export const TAX_LABELS_FRESH_MS = 60_000;

// The tax label pickers of fiscal items and events.
export function useFiscalTaxLabelOptions(suffix?: string): TaxLabelOptions & { isLoading: boolean } {
  const common = { retry: false, refetchOnWindowFocus: false, staleTime: TAX_LABELS_FRESH_MS } as const;
  const status = useQuery({ queryKey: queryKey("pos.getSdcStatus", {}), queryFn: () => api.pos.getSdcStatus({}), ...common });
  const badi = useQuery({ queryKey: queryKey("settings.getBadiSettings", {}), queryFn: () => api.settings.getBadiSettings({}), ...common });
  const result = taxLabelOptions(status.data?.status?.currentTaxRates, badi.data?.ticketSkuByFiscalTax ?? null, suffix);
  return { ...result, isLoading: status.isLoading || badi.isLoading };
}

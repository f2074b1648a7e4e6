// The fiscalization page's rules: the form read from the stored settings, the certificate file
// check, the save's refusals and sent fields, the processor's figures and the device's tax chips.
import type { AmountStatus, DbStats } from "../../bridge/commands";
import type { FiscalizationSettings } from "../../contract/settings.integrations";

export type SdcType = "" | "v-sdc" | "e-sdc";

// The E-SDC is this machine's own fiscal processor.
export const LPFR_ENDPOINT = "http://127.0.0.1:8989";

export function sdcTypeOf(value: unknown): SdcType {
  return value === "v-sdc" || value === "e-sdc" ? value : "";
}

export type FiscalForm = {
  sdcType: SdcType;
};

export const EMPTY_FISCAL_FORM: FiscalForm = { sdcType: "" };

export function fiscalFormOf(settings: FiscalizationSettings): FiscalForm {
  return { sdcType: sdcTypeOf(settings.sdcType) };
}

// The four changes the form state does not track; they live only until the next save or reset.
export interface Extras {
  file: { base64: string; fileName: string } | null;
  password: string;
  pak: string;
  clear: boolean;
}

export const NO_EXTRAS: Extras = { file: null, password: "", pak: "", clear: false };

export function extrasChanged(extras: Extras): boolean {
  return extras.file !== null || extras.password !== "" || extras.pak !== "" || extras.clear;
}

// The stored values whose change resets the extras.
export function extrasResetKey(settings: FiscalizationSettings | undefined): string {
  if (!settings) {
    return "";
  }
  return JSON.stringify([settings.sdcType ?? null, settings.apiEndpoint ?? null, settings.environment ?? null, settings.hasCertificate === true, settings.certificateFileName ?? null]);
}

export function acceptsCertificateFile(name: string): boolean {
  const lower = name.toLowerCase();
  return lower.endsWith(".pfx") || lower.endsWith(".p12");
}

export type UpdateFiscalization = {
  sdcType?: "v-sdc" | "e-sdc";
  apiEndpoint?: string;
  certificateBase64?: string;
  certificateFileName?: string;
  certificatePassword?: string;
  certificatePak?: string;
  clearCertificate?: boolean;
};

export type SaveDecision = { ok: true; input: UpdateFiscalization } | { ok: false; error: "certificatePasswordRequired" | "certificatePakRequired" };

// The secrets go as typed, only when typed; the stored ones stay when none is typed.
export function saveInput(form: FiscalForm, extras: Extras, stored: FiscalizationSettings | undefined): SaveDecision {
  if (extras.file && extras.password.trim() === "") {
    return { ok: false, error: "certificatePasswordRequired" };
  }
  const storedPak = Boolean(stored?.certificatePakMasked);
  const keepsStored = stored?.hasCertificate === true && !extras.clear;
  if (form.sdcType === "v-sdc" && (extras.file !== null || (keepsStored && !storedPak)) && extras.pak.trim() === "" && !storedPak) {
    return { ok: false, error: "certificatePakRequired" };
  }
  const input: UpdateFiscalization = {};
  if (form.sdcType !== "") {
    input.sdcType = form.sdcType;
  }
  if (form.sdcType === "e-sdc") {
    input.apiEndpoint = LPFR_ENDPOINT;
  }
  if (extras.file) {
    input.certificateBase64 = extras.file.base64;
    input.certificateFileName = extras.file.fileName;
  }
  if (extras.password.trim() !== "") {
    input.certificatePassword = extras.password;
  }
  if (extras.pak.trim() !== "") {
    input.certificatePak = extras.pak;
  }
  if (extras.clear) {
    input.clearCertificate = true;
  }
  return { ok: true, input };
}

// Switching the type: away from V-SDC the certificate's extras go.
export function extrasAfterTypeChange(extras: Extras, next: SdcType): Extras {
  return next === "v-sdc" ? extras : NO_EXTRAS;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// The processor counts amounts in ten-thousandths of the currency unit.
export const AMOUNT_SCALE = 10_000;

export interface LimitBar {
  share: number;
  tone: "bad" | "warn" | "good";
  text: string;
}

function amount(value: number): string {
  return value.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function limitBar(status: AmountStatus | null): LimitBar | null {
  if (!status || !(status.limitAmount > 0)) {
    return null;
  }
  const used = status.saleRefundTotal / AMOUNT_SCALE;
  const limit = status.limitAmount / AMOUNT_SCALE;
  const share = Math.min(used / limit, 1);
  const tone = share >= 0.75 ? "bad" : share >= 0.6 ? "warn" : "good";
  return { share, tone, text: `${amount(used)} / ${amount(limit)} (${(share * 100).toFixed(1)}%)` };
}

export interface Figures {
  pinTries: number | null;
  pendingAuditPackages: number | null;
  totalInvoices: number | null;
  amount: AmountStatus | null;
}

export const NO_FIGURES: Figures = { pinTries: null, pendingAuditPackages: null, totalInvoices: null, amount: null };

export function figureText(value: number | null): string {
  return value === null ? "\u2014" : String(value);
}

// One figure that fails leaves the others.
export async function readFigures(read: {
  pinTries: () => Promise<number | null>;
  dbStats: () => Promise<DbStats | null>;
  amountStatus: () => Promise<AmountStatus>;
}): Promise<Figures> {
  const [tries, stats, amountStatus] = await Promise.all([
    read.pinTries().catch(() => null),
    read.dbStats().catch(() => null),
    read.amountStatus().catch(() => null),
  ]);
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return {
    pinTries: count(tries),
    pendingAuditPackages: count(stats?.pending_audit_packages),
    totalInvoices: count(stats?.total_invoices),
    amount: amountStatus && count(amountStatus.saleRefundTotal) !== null && count(amountStatus.limitAmount) !== null ? amountStatus : null,
  };
}

interface RateCategory {
  categoryType?: unknown;
  taxRates?: unknown;
}

// One chip per rate with a label: "А 20.00%", or "RSD" for a fixed-amount category.
export function taxChips(currentTaxRates: unknown): string[] {
  const categories = (currentTaxRates as { taxCategories?: unknown } | null | undefined)?.taxCategories;
  if (!Array.isArray(categories)) {
    return [];
  }
  const chips: string[] = [];
  for (const category of categories as RateCategory[]) {
    const rates = Array.isArray(category?.taxRates) ? (category.taxRates as { label?: unknown; rate?: unknown }[]) : [];
    for (const rate of rates) {
      if (typeof rate?.label === "string" && rate.label !== "" && typeof rate.rate === "number") {
        chips.push(`${rate.label} ${rate.rate.toFixed(2)}${category.categoryType === 2 ? "RSD" : "%"}`);
      }
    }
  }
  return chips;
}

// The device's clock as day/month/year hours:minutes.
export function deviceTime(value: unknown): string | null {
  if (typeof value !== "string" || value === "") {
    return null;
  }
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) {
    return value;
  }
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

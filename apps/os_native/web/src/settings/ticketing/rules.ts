// The ticketing settings page's rules: its tabs, the embed kit and card gateway forms (their secrets
// write-only: never pre-filled, sent only when typed, null only when cleared on purpose), and the
// edits of the ticket printing tab's working copy.
import type { EmbedKitSettings, MsuSettings } from "../../contract/settings.integrations";
import type { PrinterProfile, TicketPrintOptions, TicketPrintSettings, TicketTemplate } from "../../contract/shared";
import { defaultTemplate, resolvePrintOptions } from "../../events/tickets/tsplCompiler";
import { httpUrlOrEmpty, orNull } from "../fieldRules";

export const TABS = ["sdk", "msu", "ticketPrint", "mapConfig"] as const;
export type Tab = (typeof TABS)[number];

export function tabOf(raw: unknown): Tab {
  return (TABS as readonly unknown[]).includes(raw) ? (raw as Tab) : "sdk";
}

// ---- Write-only secrets ------------------------------------------------------------------------------

// What the user did with a stored secret: typed a new one, asked to clear it, or nothing.
export interface SecretEdit {
  typed: string;
  clear: boolean;
}

export const UNTOUCHED: SecretEdit = { typed: "", clear: false };

// Absent (undefined) keeps the stored value; the masked text is never sent back.
export function secretInput(edit: SecretEdit): string | null | undefined {
  if (edit.clear) {
    return null;
  }
  return edit.typed.trim() === "" ? undefined : edit.typed.trim();
}

function withSecret<K extends string>(key: K, edit: SecretEdit): Partial<Record<K, string | null>> {
  const value = secretInput(edit);
  return value === undefined ? {} : ({ [key]: value } as Record<K, string | null>);
}

export function fullUrl(value: string): boolean {
  return value.trim() !== "" && httpUrlOrEmpty(value);
}

// ---- Embed kit ---------------------------------------------------------------------------------------

export type SdkForm = {
  siteKey: string;
  allowedOrigins: string;
  sessionSecret: SecretEdit;
  returnUrl: string;
};

export const EMPTY_SDK_FORM: SdkForm = { siteKey: "", allowedOrigins: "", sessionSecret: UNTOUCHED, returnUrl: "" };

export function sdkFormOf(s: EmbedKitSettings): SdkForm {
  return { siteKey: s.siteKey ?? "", allowedOrigins: s.allowedOrigins.join("\n"), sessionSecret: UNTOUCHED, returnUrl: s.returnUrl ?? "" };
}

export function originLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export interface SdkErrors {
  // The lines that are not full http(s) addresses.
  origins?: string[];
  returnUrl?: true;
}

export function sdkErrors(form: SdkForm): SdkErrors {
  const errors: SdkErrors = {};
  const bad = originLines(form.allowedOrigins).filter((line) => !fullUrl(line));
  if (bad.length > 0) {
    errors.origins = bad;
  }
  if (!httpUrlOrEmpty(form.returnUrl)) {
    errors.returnUrl = true;
  }
  return errors;
}

export function sdkSaveInput(form: SdkForm) {
  return {
    siteKey: orNull(form.siteKey),
    allowedOrigins: originLines(form.allowedOrigins),
    ...withSecret("sessionSecret", form.sessionSecret),
    returnUrl: orNull(form.returnUrl),
  };
}

// ---- Card gateway ------------------------------------------------------------------------------------

export type MsuForm = {
  apiUrl: string;
  hppUrl: string;
  merchant: string;
  merchantUser: string;
  merchantPassword: SecretEdit;
  secretKey: SecretEdit;
  returnUrl: string;
};

export const EMPTY_MSU_FORM: MsuForm = {
  apiUrl: "",
  hppUrl: "",
  merchant: "",
  merchantUser: "",
  merchantPassword: UNTOUCHED,
  secretKey: UNTOUCHED,
  returnUrl: "",
};

export function msuFormOf(s: MsuSettings): MsuForm {
  return {
    apiUrl: s.apiUrl ?? "",
    hppUrl: s.hppUrl ?? "",
    merchant: s.merchant ?? "",
    merchantUser: s.merchantUser ?? "",
    merchantPassword: UNTOUCHED,
    secretKey: UNTOUCHED,
    returnUrl: s.returnUrl ?? "",
  };
}

export const MSU_URL_FIELDS = ["apiUrl", "hppUrl", "returnUrl"] as const;
export type MsuUrlField = (typeof MSU_URL_FIELDS)[number];

// The invalid address fields, in focus order.
export function msuErrors(form: MsuForm): MsuUrlField[] {
  return MSU_URL_FIELDS.filter((field) => !httpUrlOrEmpty(form[field]));
}

export function msuSaveInput(form: MsuForm) {
  return {
    apiUrl: orNull(form.apiUrl),
    hppUrl: orNull(form.hppUrl),
    merchant: orNull(form.merchant),
    merchantUser: orNull(form.merchantUser),
    ...withSecret("merchantPassword", form.merchantPassword),
    ...withSecret("secretKey", form.secretKey),
    returnUrl: orNull(form.returnUrl),
  };
}

// Typing and erasing again leaves the secret as it was.
export function secretEdit(typed: string, clear: boolean): SecretEdit {
  return typed.trim() === "" && !clear ? UNTOUCHED : { typed, clear };
}

// ---- Ticket printing ---------------------------------------------------------------------------------

export const PAPER_DOTS = [576, 384] as const;
export type PaperDots = (typeof PAPER_DOTS)[number];

export function templateOf(settings: TicketPrintSettings): TicketTemplate {
  return settings.ticketTemplate ?? defaultTemplate();
}

function withLabel(settings: TicketPrintSettings, widthMm: number, heightMm: number): TicketPrintSettings {
  const template = templateOf(settings);
  return { ...settings, ticketTemplate: { ...template, label: { widthMm, heightMm } } };
}

// ESC/POS sizes the label to the paper: the width in dots / 8 mm, and a 160 mm ticket when coming
// from a label printer. TSPL only changes the type.
export function withPrinterLanguage(settings: TicketPrintSettings, language: "tspl" | "escpos"): TicketPrintSettings {
  const profile = settings.printerProfile;
  if (!profile) {
    return settings;
  }
  const next = { ...settings, printerProfile: { ...profile, printerLanguage: language } };
  if (language !== "escpos") {
    return next;
  }
  const dots = profile.escposWidthDots ?? 576;
  const wasEscpos = profile.printerLanguage === "escpos";
  return withLabel(next, dots / 8, wasEscpos ? templateOf(settings).label.heightMm : 160);
}

export function withPaperWidth(settings: TicketPrintSettings, dots: PaperDots): TicketPrintSettings {
  const profile = settings.printerProfile;
  if (!profile) {
    return settings;
  }
  const wasEscpos = profile.printerLanguage === "escpos";
  const next = { ...settings, printerProfile: { ...profile, escposWidthDots: dots, printerLanguage: "escpos" as const } };
  return withLabel(next, dots / 8, wasEscpos ? templateOf(settings).label.heightMm : 160);
}

// Every profile change keeps the printer's language and paper width.
function keepPrinter(profile: PrinterProfile | null, next: PrinterProfile): PrinterProfile {
  return {
    ...next,
    ...(profile?.printerLanguage ? { printerLanguage: profile.printerLanguage } : {}),
    ...(profile?.escposWidthDots ? { escposWidthDots: profile.escposWidthDots } : {}),
  };
}

export function portOf(raw: string): number {
  const n = Number.parseInt(raw, 10);
  return Number.isNaN(n) || n <= 0 || n > 65535 ? 9100 : n;
}

export function withQueuePrinter(settings: TicketPrintSettings, printerName: string, listed?: { name: string; isDefault?: boolean }[]): TicketPrintSettings {
  const profile = keepPrinter(settings.printerProfile, {
    version: 1,
    targetMode: "systemQueue",
    systemQueue: { printerName },
    ...(listed ? { lastSeenPrinters: listed.map((p) => ({ name: p.name, isDefault: p.isDefault === true })) } : {}),
  });
  return { ...settings, printerProfile: profile };
}

export function withNetworkPrinter(settings: TicketPrintSettings, host: string, port: string | number): TicketPrintSettings {
  const profile = keepPrinter(settings.printerProfile, {
    version: 1,
    targetMode: "network",
    network: { host: host.trim(), port: typeof port === "number" ? port : portOf(port) },
  });
  return { ...settings, printerProfile: profile };
}

type NumericOption = "blineMm" | "offsetMm" | "offsetXMm" | "offsetYMm" | "referenceXDots" | "referenceYDots" | "feedOffsetMm" | "density" | "speedIps" | "copies";

// Range and kind of each numeric calibration field; the default is the compiler's.
export const NUMERIC_OPTIONS: Record<NumericOption, { min: number; max: number; step: number; integer: boolean }> = {
  blineMm: { min: 0, max: 10, step: 0.1, integer: false },
  offsetMm: { min: -10, max: 10, step: 0.1, integer: false },
  offsetXMm: { min: -50, max: 50, step: 0.1, integer: false },
  offsetYMm: { min: -50, max: 50, step: 0.1, integer: false },
  referenceXDots: { min: 0, max: 9999, step: 1, integer: true },
  referenceYDots: { min: 0, max: 9999, step: 1, integer: true },
  feedOffsetMm: { min: -50, max: 50, step: 0.1, integer: false },
  density: { min: 0, max: 15, step: 1, integer: true },
  speedIps: { min: 1, max: 12, step: 1, integer: true },
  copies: { min: 1, max: 10, step: 1, integer: true },
};

export function numericOption(key: NumericOption, raw: string): number {
  const rule = NUMERIC_OPTIONS[key];
  const n = rule.integer ? Number.parseInt(raw, 10) : Number.parseFloat(raw);
  if (Number.isNaN(n)) {
    return resolvePrintOptions(undefined)[key];
  }
  return Math.min(rule.max, Math.max(rule.min, n));
}

const DEFAULT_OPTIONS = (): TicketPrintOptions => defaultTemplate().printOptions ?? {};

// The defaults, overlaid by the current options, overlaid by the change; empty init commands go.
export function withPrintOption(settings: TicketPrintSettings, change: Partial<TicketPrintOptions>): TicketPrintSettings {
  const template = templateOf(settings);
  const options: TicketPrintOptions = { ...DEFAULT_OPTIONS(), ...template.printOptions, ...change };
  if (options.initCommands !== undefined && options.initCommands.length === 0) {
    delete options.initCommands;
  }
  return { ...settings, ticketTemplate: { ...template, printOptions: options } };
}

export function initCommandsOf(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function withDefaultPrintOptions(settings: TicketPrintSettings): TicketPrintSettings {
  const template = templateOf(settings);
  return { ...settings, ticketTemplate: { ...template, printOptions: DEFAULT_OPTIONS() } };
}

export function printSaveInput(settings: TicketPrintSettings, defaultNote: string): TicketPrintSettings {
  const note = (settings.seatingNoteText ?? "").trim();
  return { version: 1, printerProfile: settings.printerProfile, ticketTemplate: templateOf(settings), seatingNoteText: note === "" ? defaultNote : note };
}

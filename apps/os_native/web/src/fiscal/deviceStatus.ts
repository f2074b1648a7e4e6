// The fiscal device's state as the till sees it: the status read through the SDC transport and
// reported to the back end every minute, the invoice screen's block reason, and PIN entry on the
// device, through the back end or offline on this machine's fiscal processor.
import type { ConnectResult } from "../bridge/commands";
import type { LocalFiscalStatus } from "../bridge/fiscalStatus";
import { logger } from "../bridge/logger";
import type { Locale } from "../i18n/locale";
import { acceptLanguage, devicePath, usesDesktopRoute, type RouteSettings, type SdcTransport } from "./route";

export type DeviceStatus = Record<string, unknown> & {
  cardConnected?: boolean | undefined;
  isPinRequired?: boolean | undefined;
  currentTaxRates?: unknown;
};

// The back end's status answer (pos.getSdcStatus, pos.ingestSdcStatus).
export interface StatusSnapshot {
  fetchedAt: Date | string;
  reachable?: boolean | undefined;
  error?: { code: string; message: string; title?: string | undefined } | undefined;
  status?: DeviceStatus | undefined;
}

export type BlockReason = "loading" | "not_configured" | "unreachable" | "pin_required" | "card_disconnected";

export interface StatusSettings extends RouteSettings {
  hasCertificate?: boolean | undefined;
}

// The PIN result of the desktop route, in the device's own form.
export interface DevicePinResult {
  Success: boolean;
  Message?: string;
}

export const NO_TRANSPORT = "No local fiscal device transport is configured";
export const PIN_NOT_FOUR_DIGITS_CODE = "2806";
export const PIN_ACCEPTED_CODE = "0100";

function cardWords(status: { cardConnected?: unknown; isPinRequired?: unknown }): string {
  return `card ${status.cardConnected === true ? "present" : "MISSING"}, PIN ${status.isPinRequired === true ? "REQUIRED" : "verified"}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function endpointOf(settings: RouteSettings | null | undefined): string {
  return (settings?.apiEndpoint ?? "").trim();
}

// GET "status" on the device; null when there is no transport or endpoint, or no usable answer.
export async function readDeviceStatus(
  transport: SdcTransport | null,
  settings: RouteSettings | null | undefined,
  locale: Locale | string,
): Promise<DeviceStatus | null> {
  const endpoint = endpointOf(settings);
  if (!transport || endpoint === "") {
    return null;
  }
  await transport.configure(endpoint);
  const reply = await transport.request({ method: "GET", path: devicePath(endpoint, "status"), acceptLanguage: acceptLanguage(locale) });
  if (!reply.ok || !isObject(reply.body)) {
    logger.warn("sdc.device", `status read answered ${reply.status} with no usable body`, (reply.text ?? "").slice(0, 200));
    return null;
  }
  const status = reply.body as DeviceStatus;
  logger.info("sdc.device", cardWords(status));
  return status;
}

export interface ReporterDeps {
  getToken: () => Promise<string | null>;
  health: () => Promise<boolean>;
  getSettings: () => Promise<RouteSettings>;
  ingestStatus: (input: { status: Record<string, unknown> }) => Promise<unknown>;
  transport: () => SdcTransport | null;
  locale: () => Locale | string;
  // The desktop route decision; the route module's by default.
  desktopRoute?: (settings: RouteSettings) => boolean;
}

const REPORT_SCOPE = "fiscal.device-status";

// One report: every step that fails logs and answers false; nothing is retried before the next run.
export async function reportDeviceStatus(deps: ReporterDeps): Promise<boolean> {
  if (!(await deps.getToken())) {
    logger.info(REPORT_SCOPE, "skipped — nobody is signed in");
    return false;
  }
  if (!(await deps.health())) {
    logger.info(REPORT_SCOPE, "skipped — the server is unreachable");
    return false;
  }
  let settings: RouteSettings;
  try {
    settings = await deps.getSettings();
  } catch (error) {
    logger.warn(REPORT_SCOPE, "could not load SDC settings", error);
    return false;
  }
  if (!(deps.desktopRoute ?? usesDesktopRoute)(settings)) {
    return false;
  }
  let status: DeviceStatus | null;
  try {
    status = await readDeviceStatus(deps.transport(), settings, deps.locale());
  } catch (error) {
    logger.warn(REPORT_SCOPE, "device did not answer", error);
    return false;
  }
  if (!status) {
    return false;
  }
  try {
    await deps.ingestStatus({ status });
  } catch (error) {
    logger.warn(REPORT_SCOPE, "server rejected the status", error);
    return false;
  }
  logger.info(REPORT_SCOPE, `reported (${cardWords(status)})`);
  return true;
}

export const REPORT_FIRST_DELAY_MS = 6_000;
export const REPORT_INTERVAL_MS = 60_000;

export interface ReporterTimers {
  setTimeout: (run: () => void, ms: number) => unknown;
  setInterval: (run: () => void, ms: number) => unknown;
  onOnline: (run: () => void) => void;
}

function pageTimers(): ReporterTimers {
  return {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    setInterval: (run, ms) => globalThis.setInterval(run, ms),
    onOnline: (run) => globalThis.addEventListener?.("online", run),
  };
}

let reporter: { report: () => Promise<boolean> } | null = null;

// Once per page: 6 s after start, then every 60 s, and on every "online" of the browser. The timers
// run for the life of the page.
export function startDeviceStatusReporter(deps: ReporterDeps, timers: ReporterTimers = pageTimers()): () => Promise<boolean> {
  if (reporter) {
    return reporter.report;
  }
  const report = () => reportDeviceStatus(deps).catch(() => false);
  reporter = { report };
  const run = () => void report();
  timers.setTimeout(() => {
    run();
    timers.setInterval(run, REPORT_INTERVAL_MS);
  }, REPORT_FIRST_DELAY_MS);
  timers.onOnline(run);
  return report;
}

// Report now; false when the reporter has not started (outside the desktop program).
export function reportDeviceStatusNow(): Promise<boolean> {
  return reporter ? reporter.report() : Promise.resolve(false);
}

// For tests: forget the started reporter.
export function resetDeviceStatusReporter(): void {
  reporter = null;
}

// The screen's status query as the block reason reads it.
export interface StatusQueryState {
  isLoading: boolean;
  isFetching: boolean;
  data: StatusSnapshot | undefined;
}

export function usesVsdc(settings: StatusSettings | null | undefined): boolean {
  if (settings?.sdcType) {
    return settings.sdcType === "v-sdc";
  }
  return settings?.hasCertificate === true;
}

export function blockReason(query: StatusQueryState, settings: StatusSettings | null | undefined): BlockReason | null {
  const data = query.data;
  if (query.isLoading || (!data && query.isFetching) || !data) {
    return "loading";
  }
  if (data.error || data.reachable !== true) {
    return data.error?.code === "SDC_NOT_CONFIGURED" ? "not_configured" : "unreachable";
  }
  if (usesVsdc(settings)) {
    return null;
  }
  if (data.status?.isPinRequired === true) {
    return "pin_required";
  }
  if (data.status?.cardConnected === false) {
    return "card_disconnected";
  }
  return null;
}

// While offline the screen asks this machine's fiscal processor instead of the back end.
export function offlineReadiness(local: LocalFiscalStatus): "unreachable" | "card_disconnected" | "pin_required" | "ready" {
  if (!local.reachable) {
    return "unreachable";
  }
  if (!local.cardPresent) {
    return "card_disconnected";
  }
  return local.pinRequired ? "pin_required" : "ready";
}

// The device's answer code: the body when there is one, else the text, without surrounding quotes.
function answerCode(body: unknown, text: string): string {
  const raw = body === undefined || body === null ? text : typeof body === "string" ? body : JSON.stringify(body);
  return String(raw ?? "").trim().replace(/^"+|"+$/g, "");
}

// The PIN travels only as the request's body: it is never logged, put in a query key or an error.
export async function verifyPinOnDevice(
  transport: SdcTransport | null,
  settings: RouteSettings | null | undefined,
  pin: string,
  locale: Locale | string,
): Promise<{ result: DevicePinResult; status?: DeviceStatus }> {
  const endpoint = endpointOf(settings);
  if (!transport || endpoint === "") {
    throw new Error(NO_TRANSPORT);
  }
  const trimmed = pin.trim();
  if (!/^[0-9]{4}$/.test(trimmed)) {
    logger.warn("sdc.pin", "PIN is not four digits — not sent to the device");
    return { result: { Success: false, Message: PIN_NOT_FOUR_DIGITS_CODE } };
  }
  await transport.configure(endpoint);
  logger.info("sdc.pin", "verifying on the local device");
  const reply = await transport.request({ method: "POST", path: devicePath(endpoint, "pin"), body: trimmed, acceptLanguage: acceptLanguage(locale) });
  const code = answerCode(reply.body, reply.text);
  const success = code === PIN_ACCEPTED_CODE;
  logger.info("sdc.pin", `device answered ${code || "(empty)"} — ${success ? "verified" : "rejected"}`);
  const status = await readDeviceStatus(transport, settings, locale).catch(() => null);
  return { result: { Success: success, ...(code ? { Message: code } : {}) }, ...(status ? { status } : {}) };
}

export interface OfflinePinDeps {
  connect: (pin: string) => Promise<ConnectResult>;
  getPinTriesLeft: () => Promise<number | null>;
}

export const CARD_NOT_READY = "Card is not ready";

function failureText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return typeof error === "string" ? error : String(error);
}

// Offline: the PIN goes straight to this machine's fiscal processor.
export async function verifyPinOffline(pin: string, deps: OfflinePinDeps): Promise<{ success: boolean; message?: string }> {
  try {
    const result = await deps.connect(pin);
    if (result.cardInserted === true) {
      logger.info("fiscal.device", "local LPFR PIN verified — device connected");
      return { success: true };
    }
    return { success: false, message: CARD_NOT_READY };
  } catch (error) {
    const tries = await deps.getPinTriesLeft().catch(() => null);
    logger.warn("fiscal.device", "local LPFR PIN verification failed");
    const known = typeof tries === "number" && Number.isFinite(tries);
    return { success: false, message: `${failureText(error)}${known ? ` (${tries} tries left)` : ""}` };
  }
}

export interface VerifyPinDeps {
  getSettings: () => Promise<RouteSettings>;
  verifySdcPin: (input: { pin: string }) => Promise<PinAnswer>;
  ingestSdcPinResult: (input: { result: Record<string, unknown>; status?: Record<string, unknown> }) => Promise<PinAnswer>;
  transport: () => SdcTransport | null;
  locale: () => Locale | string;
  desktopRoute?: (settings: RouteSettings) => boolean;
}

// The back end's PIN answer (pos.verifySdcPin, pos.ingestSdcPinResult).
export interface PinAnswer {
  success: boolean;
  code?: string | undefined;
  error?: { code: string; message: string; title?: string | undefined } | undefined;
  fetchedAt: Date | string;
  status?: Record<string, unknown> | undefined;
}

// The server route sends the PIN to the back end; the desktop route enters it on the device and
// tells the back end what the device answered.
export async function verifyPin(pin: string, deps: VerifyPinDeps): Promise<PinAnswer> {
  const settings = await deps.getSettings();
  if (!(deps.desktopRoute ?? usesDesktopRoute)(settings)) {
    return deps.verifySdcPin({ pin });
  }
  const { result, status } = await verifyPinOnDevice(deps.transport(), settings, pin, deps.locale());
  return deps.ingestSdcPinResult({ result: { ...result }, ...(status ? { status } : {}) });
}

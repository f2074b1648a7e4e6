// The one catalogue of native calls: the fiscal processor's commands, the desktop application's own
// commands and the framework's. Nothing else in the interface names a native command.
import { invoke } from "./ipc";

const LPFR = "plugin:taxcore-lpfr|";

// Wrappers that answer null on failure write their text and the error to the developer console.
async function orNull<T>(call: Promise<T>, text: string): Promise<T | null> {
  try {
    return await call;
  } catch (error) {
    console.error(text, error);
    return null;
  }
}

export interface ReaderStatus {
  readersFound?: boolean;
  readerNames: string[];
}
export interface LanAccessStatus {
  enabled: boolean;
  port?: number;
  esirUrl?: string;
}
export interface ConnectResult {
  cardInserted: boolean;
  taxpayerInfo?: unknown;
}
export interface AmountStatus {
  saleRefundTotal: number;
  limitAmount: number;
}
export interface DbStats {
  total_invoices: number;
  pending_invoices?: number;
  total_audit_packages?: number;
  pending_audit_packages: number;
  failed_audit_packages?: number;
}
export interface TaxRateEntry {
  label: string;
  rate: number;
}
export interface TaxCategory {
  categoryType: number | null;
  taxRates: TaxRateEntry[];
  name?: string;
  orderId?: number;
}
export interface TaxRateGroup {
  validFrom?: string;
  groupId?: number;
  taxCategories: TaxCategory[];
}
export interface TaxRates {
  currentTaxRates: TaxRateGroup;
  allTaxRates?: TaxRateGroup[];
}
export interface SufPoaCycleResult {
  success: boolean;
  message?: string;
}
export interface ErrorReportResult {
  success: boolean;
  message: string;
  coversFrom?: string | null;
  coversTo?: string | null;
  path?: string | null;
  entryCount?: number;
}
export interface LocalAuditResult {
  success: boolean;
  message: string;
  packagesCopied: number;
  commandsExecuted: number;
}
// The local POS API's invoice answer, kept whole with a queued offline sale.
export interface OfflineInvoiceResult {
  invoiceNumber: string;
  journal: string;
  verificationQRCode: string;
  sdcDateTime: string;
  totalAmount: number;
  [key: string]: unknown;
}

export const lpfr = {
  ping: (value: string) => invoke<{ value: string }>(`${LPFR}ping`, { payload: { value } }),
  getReaderStatus: async (): Promise<ReaderStatus> => {
    const status = await invoke<Partial<ReaderStatus>>(`${LPFR}get_reader_status`);
    return { ...status, readerNames: Array.isArray(status.readerNames) ? status.readerNames : [] };
  },
  getSelectedReader: () => orNull(invoke<string | null>(`${LPFR}get_selected_reader`), "Failed to get selected reader:"),
  // null chooses the reader automatically.
  setSelectedReader: async (readerName: string | null): Promise<boolean> => {
    try {
      await invoke(`${LPFR}set_selected_reader`, { readerName });
      return true;
    } catch (error) {
      console.error("Failed to set selected reader:", error);
      return false;
    }
  },
  getLanAccess: () => orNull(invoke<LanAccessStatus>(`${LPFR}get_lan_access`), "Failed to get network access:"),
  setLanAccess: (enabled: boolean) => invoke<LanAccessStatus>(`${LPFR}set_lan_access`, { enabled }),
  connect: (pin: string) => invoke<ConnectResult>(`${LPFR}connect`, { pin }),
  getAmountStatus: () => invoke<AmountStatus>(`${LPFR}get_amount_status`),
  getDbStats: () => orNull(invoke<DbStats>(`${LPFR}get_db_stats`), "Failed to get LPFR DB stats:"),
  submitPendingAuditPackages: () =>
    orNull(invoke<number>(`${LPFR}submit_pending_audit_packages`), "Failed to submit pending audit packages:"),
  getPinTriesLeft: () => orNull(invoke<number>(`${LPFR}get_pin_tries_left`), "Failed to get PIN tries left:"),
  getTaxRates: () => orNull(invoke<TaxRates>(`${LPFR}get_tax_rates`), "Failed to get tax rates:"),
  executeSufPoaCycle: () =>
    orNull(invoke<SufPoaCycleResult>(`${LPFR}execute_suf_poa_cycle`), "Failed to execute SUF POA cycle:"),
  exportErrorReport: (mediaPath: string) =>
    orNull(invoke<ErrorReportResult>(`${LPFR}export_error_report`, { mediaPath }), "Failed to export error report:"),
  runLocalAudit: (mediaPath: string) =>
    orNull(invoke<LocalAuditResult>(`${LPFR}run_local_audit`, { mediaPath }), "Failed to run local audit:"),
  // requestId: "offline-" followed by a random UUID, made by the caller so a retry reuses it.
  fiscalizeOfflineSale: (invoiceData: object, requestId: string) =>
    invoke<OfflineInvoiceResult>(`${LPFR}fiscalize_offline_sale`, { invoiceData, requestId }),
};

export function offlineRequestId(): string {
  return `offline-${crypto.randomUUID()}`;
}

export interface PrintTsplRequest {
  targetMode: "systemQueue" | "network";
  payload?: string;
  payloadBase64?: string;
  host?: string;
  port?: number;
  printerName?: string;
  connectTimeoutMs?: number;
  writeTimeoutMs?: number;
  includeFontDownload?: boolean;
}
export interface PrintResult {
  ok: boolean;
  code?: string;
  message?: string;
}
export interface PrinterInfo {
  name: string;
  isDefault?: boolean;
}
export interface DumpResult {
  ok: boolean;
  path: string | null;
  message: string | null;
}
export interface SdcRequestArgs {
  method: "GET" | "POST";
  path: string;
  // A JSON value sent as the request's JSON body; the PIN goes as a JSON string.
  body?: unknown;
  requestId?: string;
  acceptLanguage?: string;
}
export interface SdcResponse {
  status: number;
  ok: boolean;
  body: unknown;
  text: string;
}
export interface DiagnosticsSnapshot {
  os: string;
  arch: string;
  lastCrash: { atMs: number; message: string } | null;
}

export const shell = {
  printTspl: (req: PrintTsplRequest) => invoke<PrintResult>("print_tspl", { req }),
  printerHealth: (req: PrintTsplRequest) => invoke<PrintResult>("printer_health", { req }),
  listPrinters: () => invoke<PrinterInfo[]>("list_printers"),
  dumpTsplDebug: (req: { payload?: string; payloadBase64?: string; prefix?: string }) =>
    invoke<DumpResult>("dump_tspl_debug", { req }),
  writeFileBytes: (path: string, contents: Uint8Array) =>
    invoke<null>("write_file_bytes", { req: { path, contents: Array.from(contents) } }),
  secureStorageGet: (key: string) => invoke<string | null>("secure_storage_get", { key }),
  secureStorageSet: (key: string, value: string) => invoke<null>("secure_storage_set", { key, value }),
  secureStorageRemove: (key: string) => invoke<null>("secure_storage_remove", { key }),
  sdcConfigure: (endpoint: string) => invoke<string>("sdc_configure", { endpoint }),
  sdcRequest: (args: SdcRequestArgs) =>
    invoke<SdcResponse>("sdc_request", {
      args: {
        method: args.method,
        path: args.path,
        body: args.body === undefined ? null : args.body,
        requestId: args.requestId ?? null,
        acceptLanguage: args.acceptLanguage ?? null,
      },
    }),
  diagnosticsSnapshot: () => invoke<DiagnosticsSnapshot>("diagnostics_snapshot"),
};

// The transport to a fiscal device through the desktop application's SDC proxy.
export class NativeSdcTransport {
  configure(endpoint: string): Promise<string> {
    return shell.sdcConfigure(endpoint);
  }
  request(args: SdcRequestArgs): Promise<SdcResponse> {
    return shell.sdcRequest(args);
  }
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// Folder numbers of "plugin:path|resolve_directory".
export const DOWNLOAD_DIRECTORY = 7;

export const framework = {
  appVersion: () => invoke<string>("plugin:app|version"),
  // level 3 Info, 4 Warn, 5 Error
  log: (level: 3 | 4 | 5, message: string, location: string) =>
    invoke<null>("plugin:log|log", { level, message, location }),
  toggleDevtools: () => invoke<null>("plugin:webview|internal_toggle_devtools"),
  openFolderDialog: () => invoke<string | null>("plugin:dialog|open", { options: { directory: true } }),
  saveDialog: (options: { title?: string; defaultPath?: string; filters?: FileFilter[] }) =>
    invoke<string | null>("plugin:dialog|save", { options }),
  message: (message: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) =>
    invoke<boolean>("plugin:dialog|message", { message, ...options }),
  downloadsFolder: () => invoke<string>("plugin:path|resolve_directory", { directory: DOWNLOAD_DIRECTORY }),
  joinPath: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  openPath: (path: string) => invoke<null>("plugin:opener|open_path", { path }),
};

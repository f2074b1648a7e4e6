// The till's receipt printer, kept per machine in local storage.
export const RECEIPT_PRINTER_KEY = "pos.fiscalReceiptPrinter.v1";

export type WidthDots = 576 | 384;

export interface ReceiptPrinterSetting {
  printerName: string | null;
  // 576 dots is 80 mm paper, 384 dots 58 mm (203 dpi).
  widthDots: WidthDots;
}

type Store = Pick<Storage, "getItem" | "setItem">;

function pageStorage(): Store | undefined {
  return (globalThis as { localStorage?: Storage }).localStorage;
}

export function readReceiptPrinter(storage: Store | undefined = pageStorage()): ReceiptPrinterSetting {
  let raw: unknown = null;
  try {
    raw = JSON.parse(storage?.getItem(RECEIPT_PRINTER_KEY) ?? "null");
  } catch {
    raw = null;
  }
  const stored = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  return {
    printerName: typeof stored.printerName === "string" && stored.printerName !== "" ? stored.printerName : null,
    widthDots: stored.widthDots === 384 ? 384 : 576,
  };
}

export function saveReceiptPrinter(setting: ReceiptPrinterSetting, storage: Store | undefined = pageStorage()): void {
  storage?.setItem(RECEIPT_PRINTER_KEY, JSON.stringify({ printerName: setting.printerName, widthDots: setting.widthDots }));
}

// Printing a fiscal receipt on the till's thermal printer: drawn, reduced to one bit, encoded as
// ESC/POS and sent raw to the printer queue through the desktop program.
import { shell, type PrintResult } from "../bridge/commands";
import { isDesktopHost } from "../bridge/host";
import { EscPosRasterEncoder, rgbaToBitmap, toBase64 } from "./escpos";
import { TEST_JOURNAL } from "./journal";
import { pageDrawingHost, ReceiptRasterizer, type DrawingHost, type ReceiptInput } from "./rasterizer";
import { readReceiptPrinter, type ReceiptPrinterSetting } from "./setting";

export type ReceiptPrintResult = { ok: true } | { ok: false; code: "NOT_DESKTOP" | "NO_PRINTER" | "PRINT_FAILED"; message: string };

export interface PrintDeps {
  isDesktop: () => boolean;
  setting: () => ReceiptPrinterSetting;
  host: DrawingHost;
  printTspl: (req: { targetMode: "systemQueue"; payloadBase64: string; printerName: string }) => Promise<PrintResult>;
}

const pageDeps: PrintDeps = {
  isDesktop: isDesktopHost,
  setting: () => readReceiptPrinter(),
  host: pageDrawingHost,
  printTspl: (req) => shell.printTspl(req),
};

export async function receiptBytes(input: ReceiptInput, widthDots: number, host: DrawingHost): Promise<Uint8Array> {
  const { rgba, width, height } = await ReceiptRasterizer.forPrinter(input, widthDots, host);
  return EscPosRasterEncoder.encode(rgbaToBitmap(rgba, width, height), { feedLines: 4, cut: true });
}

// Every failure ends in a result; nothing is thrown to the caller.
export async function printReceipt(input: ReceiptInput, deps: PrintDeps = pageDeps): Promise<ReceiptPrintResult> {
  if (!deps.isDesktop()) {
    return { ok: false, code: "NOT_DESKTOP", message: "Thermal printing is available in the desktop app only." };
  }
  const setting = deps.setting();
  if (!setting.printerName) {
    return { ok: false, code: "NO_PRINTER", message: "No receipt printer configured (Settings → Fiscalization)." };
  }
  try {
    const bytes = await receiptBytes(input, setting.widthDots, deps.host);
    const reply = await deps.printTspl({ targetMode: "systemQueue", payloadBase64: toBase64(bytes), printerName: setting.printerName });
    if (reply.ok) {
      return { ok: true };
    }
    return { ok: false, code: "PRINT_FAILED", message: reply.message || reply.code || "Print failed" };
  } catch (error) {
    return { ok: false, code: "PRINT_FAILED", message: error instanceof Error && error.message !== "" ? error.message : "Print failed" };
  }
}

export function testPrint(deps: PrintDeps = pageDeps): Promise<ReceiptPrintResult> {
  return printReceipt({ fiscalJournal: TEST_JOURNAL }, deps);
}

// The printers the setting may choose from; none outside the desktop program.
export async function listReceiptPrinters(deps: { isDesktop: () => boolean; listPrinters: () => Promise<{ name: string; isDefault?: boolean }[]> } = { isDesktop: isDesktopHost, listPrinters: () => shell.listPrinters() }) {
  return deps.isDesktop() ? deps.listPrinters() : [];
}

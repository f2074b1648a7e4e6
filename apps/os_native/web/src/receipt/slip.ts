// The "slip" PDF of a receipt: the receipt picture on a page as wide as the paper.
import { savePdfFile, PDF_FILTER } from "../bridge/fileSave";
import { slipFileName } from "./journal";
import { pageDrawingHost, ReceiptRasterizer, type ReceiptInput } from "./rasterizer";
import { readReceiptPrinter } from "./setting";

export const MIN_SLIP_HEIGHT_MM = 40;

export function slipPage(pxWidth: number, pxHeight: number, widthMm = 80): { widthMm: number; heightMm: number; orientation: "portrait" | "landscape"; imageHeightMm: number } {
  const imageHeightMm = (pxHeight / Math.max(pxWidth, 1)) * widthMm;
  const heightMm = Math.max(MIN_SLIP_HEIGHT_MM, imageHeightMm);
  return { widthMm, heightMm, orientation: heightMm >= widthMm ? "portrait" : "landscape", imageHeightMm };
}

// Inside the desktop program through the save dialog; in a browser as a download. False when cancelled.
export async function saveSlipPdf(input: ReceiptInput, fiscalNumber: string | null | undefined, dialogTitle: string): Promise<boolean> {
  const slip = await ReceiptRasterizer.forSlip(input, readReceiptPrinter().widthDots, pageDrawingHost);
  const page = slipPage(slip.pxWidth, slip.pxHeight, slip.widthMm);
  const { jsPDF } = await import("jspdf");
  const doc = new jsPDF({ unit: "mm", format: [page.widthMm, page.heightMm], orientation: page.orientation });
  doc.addImage(slip.pngDataUrl, "PNG", 0, 0, page.widthMm, page.imageHeightMm);
  return savePdfFile(
    { toBytes: () => new Uint8Array(doc.output("arraybuffer")), save: (name) => void doc.save(name) },
    slipFileName(fiscalNumber),
    { dialogTitle, filter: PDF_FILTER },
  );
}

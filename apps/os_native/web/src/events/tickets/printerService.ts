// The window's one TicketPrinter: the desktop program's print commands, the last saved print
// settings through the query cache, the bundled Noto Sans file and the page's canvas.
import { shell } from "../../bridge/commands";
import { logger } from "../../bridge/logger";
import { api, queryClient } from "../../app/services";
import { queryKey } from "../../contract/client";
import { printPdfBytes } from "../../documents/pdf";
import { drawLabel, labelPixels, pageCanvasHost } from "./labelImage";
import { a4Placement, TicketPrinter } from "./ticketPrinter";

export const PRINT_SETTINGS_KEY = queryKey("settings.getEvTicketPrintSettings", {});

async function fontFile(): Promise<Uint8Array> {
  const base64 = await import("../../documents/fonts").then((m) => m.loadNotoSansBase64());
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function printA4(pngDataUrl: string, widthMm: number, heightMm: number): Promise<void> {
  const { jsPDF } = await import("jspdf");
  const doc = new jsPDF({ unit: "mm", format: "a4", orientation: "portrait" });
  const place = a4Placement(widthMm, heightMm);
  doc.addImage(pngDataUrl, "PNG", place.x, place.y, place.width, place.height);
  doc.setLineWidth(0.2);
  doc.setDrawColor(180);
  doc.rect(place.x, place.y, place.width, place.height);
  doc.autoPrint();
  printPdfBytes(new Uint8Array(doc.output("arraybuffer")));
}

let printer: TicketPrinter | null = null;

export function ticketPrinter(): TicketPrinter {
  printer ??= new TicketPrinter({
    bridge: shell,
    settings: () => queryClient.fetchQuery({ queryKey: PRINT_SETTINGS_KEY, queryFn: () => api.settings.getEvTicketPrintSettings({}), staleTime: 0 }),
    loadFont: fontFile,
    renderPixels: async (template, data) => labelPixels(drawLabel(template, data)),
    renderPng: (template, data) => pageCanvasHost.toPngDataUrl(drawLabel(template, data)),
    printA4,
    log: (message, detail) => logger.info("ticket-print", message, detail),
    now: () => new Date(),
  });
  return printer;
}

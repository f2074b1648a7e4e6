// TicketPrinter: the organisation's ticket print settings, the TSPL or ESC/POS job for one ticket,
// the printer's health check and the raw print through the desktop program, a debug dump of what was
// sent when a job fails, and the settings page's test print, calibration and font re-upload.
import type { DumpResult, PrinterInfo, PrintResult, PrintTsplRequest } from "../../bridge/commands";
import type { EvTicket } from "../../contract/events.tickets";
import type { PrinterProfile, TicketPrintSettings, TicketTemplate } from "../../contract/shared";
import { EscPosRasterEncoder, rgbaToBitmap, toBase64 } from "../../receipt/escpos";
import { fitToPaper, type LabelImage } from "./labelImage";
import { calibration, compile, defaultTemplate, DEFAULT_SEATING_NOTE, mmToDots, ticketNotes, withFontDownload, type TicketPrintData } from "./tsplCompiler";

// The prefix of every admission token the back end issues; the QR code carries prefix + 16 to 32
// letters or digits.
export const ADMISSION_TOKEN_PREFIX = "tvk_ticket_";
// Fifteen characters, one short of a well-formed token: a printed test ticket scans as invalid_token.
export const TEST_TOKEN_SAMPLE = "testPrintSample";

export const MESSAGES = {
  noProfile: "No printer profile configured.",
  configureFirst: "Configure printer profile first.",
  escposCalibration: "Sensor calibration applies to TSPL label printers only.",
  invalidProfile: "Invalid printer profile",
  escposRender: "ESC/POS render failed: ",
  fontLoad: "Failed to load NOTO.TTF for printing",
  health: "Printer health check failed",
  print: "Print failed",
  calibration: "Calibration failed",
} as const;

const LOG = "[ticket-print]";

export type PrintOutcome = { ok: true; message?: string } | { ok: false; message: string };

export interface PrinterBridge {
  printTspl(req: PrintTsplRequest): Promise<PrintResult>;
  printerHealth(req: PrintTsplRequest): Promise<PrintResult>;
  dumpTsplDebug(req: { payload?: string; payloadBase64?: string; prefix?: string }): Promise<DumpResult>;
  listPrinters(): Promise<PrinterInfo[]>;
}

export interface TicketPrinterDeps {
  bridge: PrinterBridge;
  settings(): Promise<TicketPrintSettings>;
  loadFont(): Promise<Uint8Array>;
  // The label drawn in dots (ESC/POS), and as a PNG (A4).
  renderPixels(template: TicketTemplate, data: TicketPrintData): Promise<LabelImage>;
  renderPng(template: TicketTemplate, data: TicketPrintData): Promise<string>;
  printA4(pngDataUrl: string, widthMm: number, heightMm: number): Promise<void>;
  log(message: string, detail?: unknown): void;
  now(): Date;
}

export function defaultPrintSettings(): TicketPrintSettings {
  return { version: 1, printerProfile: null, ticketTemplate: defaultTemplate(), seatingNoteText: DEFAULT_SEATING_NOTE };
}

export function printerKey(profile: PrinterProfile | null | undefined): string {
  if (profile?.targetMode === "network" && profile.network) {
    return `${profile.network.host}:${profile.network.port}`;
  }
  if (profile?.targetMode === "systemQueue" && profile.systemQueue) {
    return profile.systemQueue.printerName;
  }
  return "unknown";
}

export function ticketPrintData(ticket: EvTicket, seatingNoteText: string | undefined): TicketPrintData {
  const start = ticket.snapshotDisplayStartTime as unknown;
  return {
    ticketId: ticket.id,
    admissionToken: ticket.admissionToken ?? null,
    referenceCode: ticket.referenceCode,
    eventName: ticket.snapshotEventName,
    displayStartTime: start instanceof Date ? start.toISOString() : String(start ?? ""),
    sectionTitle: ticket.snapshotSectionTitle,
    ...ticketNotes(ticket.snapshotPresentation, ticket.sectionId, seatingNoteText, ticket.snapshotSectionTitle),
    seatRow: ticket.seatRow,
    seatNumber: ticket.seatNumber,
    totalAmount: ticket.totalAmount,
    currency: ticket.currency,
    contactName: ticket.contactName,
    contactEmail: ticket.contactEmail,
    contactPhone: ticket.contactPhone,
  };
}

export function testPrintData(now: Date): TicketPrintData {
  return {
    ticketId: "TEST",
    admissionToken: ADMISSION_TOKEN_PREFIX + TEST_TOKEN_SAMPLE,
    referenceCode: "SCR-260101-TEST01",
    eventName: "Štampa ČĆŽŠĐ",
    displayStartTime: now.toISOString(),
    sectionTitle: null,
    seatingNote: null,
    sectionNote1: null,
    sectionNote2: null,
    seatRow: "Z",
    seatNumber: "9",
    totalAmount: null,
    currency: null,
    contactName: null,
    contactEmail: null,
    contactPhone: null,
  };
}

// The target half of a print request.
export function targetOf(profile: PrinterProfile): Pick<PrintTsplRequest, "targetMode" | "host" | "port" | "printerName" | "connectTimeoutMs" | "writeTimeoutMs"> {
  if (profile.targetMode === "network" && profile.network?.host && profile.network.port) {
    const { host, port, connectTimeoutMs, writeTimeoutMs } = profile.network;
    return {
      targetMode: "network",
      host,
      port,
      ...(connectTimeoutMs !== undefined ? { connectTimeoutMs } : {}),
      ...(writeTimeoutMs !== undefined ? { writeTimeoutMs } : {}),
    };
  }
  if (profile.targetMode === "systemQueue" && profile.systemQueue?.printerName) {
    return { targetMode: "systemQueue", printerName: profile.systemQueue.printerName };
  }
  throw new ProfileError();
}

class ProfileError extends Error {
  constructor() {
    super(MESSAGES.invalidProfile);
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
}

interface Payload {
  body: { payload: string } | { payloadBase64: string };
  carriesFont: boolean;
  // The TSPL text without the font; null for ESC/POS, which is never dumped.
  dumpText: string | null;
}

export class TicketPrinter {
  // Printer keys that received the font since this window started; never stored.
  private readonly fontLoaded = new Set<string>();
  private font: Uint8Array | null = null;

  constructor(private readonly deps: TicketPrinterDeps) {}

  // What a restart of the interface does to the printers' font state.
  resetFontState(): void {
    this.fontLoaded.clear();
  }

  private async load(): Promise<{ settings: TicketPrintSettings; template: TicketTemplate }> {
    const settings = await this.deps.settings();
    return { settings, template: settings.ticketTemplate ?? defaultTemplate() };
  }

  private async fontBytes(): Promise<Uint8Array | null> {
    if (this.font) {
      return this.font;
    }
    try {
      // A failed load is not remembered: the next print tries the file again.
      this.font = await this.deps.loadFont();
      return this.font;
    } catch {
      return null;
    }
  }

  private async payload(profile: PrinterProfile, template: TicketTemplate, data: TicketPrintData, forceFont: boolean): Promise<Payload | { error: string }> {
    const options = template.printOptions ?? {};
    if (profile.printerLanguage === "escpos") {
      try {
        const label = await this.deps.renderPixels(template, data);
        const paper = fitToPaper(label, profile.escposWidthDots ?? 576);
        const one = EscPosRasterEncoder.encode(rgbaToBitmap(paper.rgba, paper.width, paper.height), { feedLines: 4, cut: true });
        const copies = Math.max(1, options.copies ?? 1);
        const all = new Uint8Array(one.length * copies);
        for (let i = 0; i < copies; i++) all.set(one, i * one.length);
        return { body: { payloadBase64: toBase64(all) }, carriesFont: false, dumpText: null };
      } catch (error) {
        return { error: MESSAGES.escposRender + errorText(error) };
      }
    }
    const compiled = compile(template, data);
    if (!compiled.ok) {
      return { error: compiled.message };
    }
    const bitmap = options.textEncoding === "bitmap";
    if (bitmap || (this.fontLoaded.has(printerKey(profile)) && !forceFont)) {
      return { body: { payload: compiled.tspl }, carriesFont: false, dumpText: compiled.tspl };
    }
    const font = await this.fontBytes();
    if (!font) {
      return { error: MESSAGES.fontLoad };
    }
    return { body: { payloadBase64: toBase64(withFontDownload(compiled.tspl, font)) }, carriesFont: true, dumpText: compiled.tspl };
  }

  // The payload actually sent, or nothing for ESC/POS; a failing dump is only logged.
  private async dump(payload: Payload, prefix: string): Promise<string | null> {
    if (payload.dumpText === null) {
      return null;
    }
    try {
      const req = "payloadBase64" in payload.body ? { payloadBase64: payload.body.payloadBase64, prefix: `${prefix}-with-font` } : { payload: payload.body.payload, prefix };
      const result = await this.deps.bridge.dumpTsplDebug(req);
      if (result.ok && result.path) {
        this.deps.log(`${LOG} payload dumped to ${result.path}`);
        return result.path;
      }
      this.deps.log(`${LOG} failed to dump print payload`, result.message);
    } catch (error) {
      this.deps.log(`${LOG} failed to dump print payload`, errorText(error));
    }
    return null;
  }

  private async prepare(profile: PrinterProfile, template: TicketTemplate, data: TicketPrintData, forceFont: boolean) {
    const payload = await this.payload(profile, template, data, forceFont);
    if ("error" in payload) {
      return { error: payload.error };
    }
    try {
      return { payload, req: { ...targetOf(profile), ...payload.body } as PrintTsplRequest };
    } catch (error) {
      return { error: errorText(error) };
    }
  }

  async printTicket(ticket: EvTicket): Promise<PrintOutcome> {
    try {
      const { settings, template } = await this.load();
      const profile = settings.printerProfile;
      if (!profile) {
        return { ok: false, message: MESSAGES.noProfile };
      }
      const prepared = await this.prepare(profile, template, ticketPrintData(ticket, settings.seatingNoteText), false);
      if ("error" in prepared) {
        return { ok: false, message: prepared.error! };
      }
      const { payload, req } = prepared;
      const prefix = `sale-ticket-${ticket.id}`;
      const suffix = (path: string | null) => (path ? ` (TSPL dump: ${path})` : "");
      const health = await this.call(() =>
        this.deps.bridge.printerHealth({
          targetMode: req.targetMode,
          payload: "payload" in payload.body ? payload.body.payload : "",
          ...(req.host !== undefined ? { host: req.host } : {}),
          ...(req.port !== undefined ? { port: req.port } : {}),
          ...(req.printerName !== undefined ? { printerName: req.printerName } : {}),
          ...(req.connectTimeoutMs !== undefined ? { connectTimeoutMs: req.connectTimeoutMs } : {}),
        }),
      );
      if (!health.ok) {
        const path = await this.dump(payload, prefix);
        return { ok: false, message: (health.message || health.code || MESSAGES.health) + suffix(path) };
      }
      const printed = await this.call(() => this.deps.bridge.printTspl(req));
      if (!printed.ok) {
        const path = await this.dump(payload, prefix);
        return { ok: false, message: (printed.message || printed.code || MESSAGES.print) + suffix(path) };
      }
      if (payload.carriesFont) {
        this.fontLoaded.add(printerKey(profile));
      }
      return { ok: true };
    } catch (error) {
      return { ok: false, message: errorText(error) || MESSAGES.print };
    }
  }

  async printTest(forceFontDownload: boolean): Promise<PrintOutcome> {
    try {
      const { settings, template } = await this.load();
      const profile = settings.printerProfile;
      if (!profile) {
        return { ok: false, message: MESSAGES.configureFirst };
      }
      const prepared = await this.prepare(profile, template, testPrintData(this.deps.now()), forceFontDownload);
      if ("error" in prepared) {
        return { ok: false, message: prepared.error! };
      }
      const { payload, req } = prepared;
      const path = await this.dump(payload, "test-print");
      const printed = await this.call(() => this.deps.bridge.printTspl(req));
      if (!printed.ok) {
        return { ok: false, message: (printed.message || MESSAGES.print) + (path ? ` (TSPL dump: ${path})` : "") };
      }
      if (payload.carriesFont) {
        this.fontLoaded.add(printerKey(profile));
      }
      return path ? { ok: true, message: `TSPL dump: ${path}` } : { ok: true };
    } catch (error) {
      return { ok: false, message: errorText(error) || MESSAGES.print };
    }
  }

  async calibrateSensor(): Promise<PrintOutcome> {
    try {
      const { settings, template } = await this.load();
      const profile = settings.printerProfile;
      if (!profile) {
        return { ok: false, message: MESSAGES.configureFirst };
      }
      if (profile.printerLanguage === "escpos") {
        return { ok: false, message: MESSAGES.escposCalibration };
      }
      const result = await this.call(() => this.deps.bridge.printTspl({ ...targetOf(profile), payload: calibration(template) }));
      return result.ok ? { ok: true } : { ok: false, message: result.message || result.code || MESSAGES.calibration };
    } catch (error) {
      return { ok: false, message: errorText(error) || MESSAGES.calibration };
    }
  }

  async reuploadFont(): Promise<PrintOutcome> {
    try {
      const { settings } = await this.load();
      if (settings.printerProfile) {
        this.fontLoaded.delete(printerKey(settings.printerProfile));
      }
    } catch {
      // printTest reports the settings failure itself.
    }
    return this.printTest(true);
  }

  async renderTicketImage(ticket: EvTicket): Promise<{ pngDataUrl: string; widthMm: number; heightMm: number }> {
    const { settings, template } = await this.load();
    const pngDataUrl = await this.deps.renderPng(template, ticketPrintData(ticket, settings.seatingNoteText));
    return { pngDataUrl, widthMm: template.label.widthMm, heightMm: template.label.heightMm };
  }

  async printTicketA4(ticket: EvTicket): Promise<PrintOutcome> {
    try {
      const image = await this.renderTicketImage(ticket);
      await this.deps.printA4(image.pngDataUrl, image.widthMm, image.heightMm);
      return { ok: true };
    } catch (error) {
      return { ok: false, message: errorText(error) || MESSAGES.print };
    }
  }

  listPrinters(): Promise<PrinterInfo[]> {
    return this.deps.bridge.listPrinters();
  }

  // A desktop command that rejects (not in the desktop program, a refused call) reads as a failure.
  private async call(fn: () => Promise<PrintResult>): Promise<PrintResult> {
    try {
      return await fn();
    } catch (error) {
      return { ok: false, message: errorText(error) };
    }
  }
}

// The label's place on an A4 page: 15 mm margins, scaled to fit 180 × 267 mm, never enlarged.
export function a4Placement(widthMm: number, heightMm: number): { x: number; y: number; width: number; height: number } {
  const scale = Math.min(1, 180 / widthMm, 267 / heightMm);
  return { x: 15, y: 15, width: widthMm * scale, height: heightMm * scale };
}

export function labelDots(template: TicketTemplate): { width: number; height: number } {
  return { width: mmToDots(template.label.widthMm), height: mmToDots(template.label.heightMm) };
}

import { describe, expect, it } from "vitest";

import type { PrintResult, PrintTsplRequest } from "../../bridge/commands";
import type { EvTicket } from "../../contract/events.tickets";
import type { PrinterProfile, TicketPrintSettings, TicketTemplate } from "../../contract/shared";
import type { LabelImage } from "./labelImage";
import { printerKey, TicketPrinter, type PrinterBridge } from "./ticketPrinter";
import { defaultTemplate, mmToDots } from "./tsplCompiler";

const FONT = new Uint8Array([0x00, 0x01, 0x00, 0x00, 0x7f]);
const CUT = [0x1d, 0x56, 0x42, 0x00];

const queue: PrinterProfile = { version: 1, targetMode: "systemQueue", systemQueue: { printerName: "Label-1" } };
const lan: PrinterProfile = { version: 1, targetMode: "network", network: { host: "192.168.1.40", port: 9100, connectTimeoutMs: 2000 } };

const ticket = {
  id: "tk-1",
  displayId: "d1",
  seatId: "s1",
  sectionId: null,
  seatRow: "3",
  seatNumber: "12",
  snapshotEventName: "Gala",
  snapshotDisplayStartTime: new Date("2026-03-05T18:30:00Z"),
  snapshotSectionTitle: null,
  snapshotPresentation: null,
  referenceCode: "SCR-1",
  admissionToken: "tvk_ticket_ABCDEFGHIJKLMNOP",
  totalAmount: "1500.00",
  currency: "RSD",
  contactName: null,
  contactEmail: null,
  contactPhone: null,
} as unknown as EvTicket;

type Call = { command: string; req: Record<string, unknown> };

// A recorded desktop: every command lands in calls; answers are scripted per command.
function fakeBridge(answers: Partial<Record<"print_tspl" | "printer_health", PrintResult>> = {}) {
  const calls: Call[] = [];
  const bridge: PrinterBridge = {
    printTspl: async (req: PrintTsplRequest) => {
      calls.push({ command: "print_tspl", req: { ...req } });
      return answers.print_tspl ?? { ok: true };
    },
    printerHealth: async (req: PrintTsplRequest) => {
      calls.push({ command: "printer_health", req: { ...req } });
      return answers.printer_health ?? { ok: true };
    },
    dumpTsplDebug: async (req) => {
      calls.push({ command: "dump_tspl_debug", req: { ...req } });
      return { ok: true, path: `/tmp/dumps/${req.prefix}.tspl`, message: null };
    },
    listPrinters: async () => [{ name: "Label-1", isDefault: true }],
  };
  return { bridge, calls };
}

function printer(settings: Partial<TicketPrintSettings>, bridge: PrinterBridge, label?: LabelImage) {
  const full: TicketPrintSettings = { version: 1, printerProfile: queue, ticketTemplate: null, ...settings };
  const logs: string[] = [];
  const p = new TicketPrinter({
    bridge,
    settings: async () => full,
    loadFont: async () => FONT,
    renderPixels: async (t: TicketTemplate) => label ?? whiteLabel(mmToDots(t.label.widthMm), mmToDots(t.label.heightMm)),
    renderPng: async () => "data:image/png;base64,",
    printA4: async () => undefined,
    log: (m) => logs.push(m),
    now: () => new Date("2026-03-15T10:00:00Z"),
  });
  return { p, logs };
}

function whiteLabel(width: number, height: number): LabelImage {
  const rgba = new Uint8ClampedArray(width * height * 4).fill(255);
  return { width, height, rgba };
}

const bytesOf = (req: Record<string, unknown>) =>
  typeof req.payloadBase64 === "string" ? Buffer.from(req.payloadBase64, "base64") : Buffer.from(String(req.payload ?? ""), "utf8");

function template(over: NonNullable<TicketTemplate["printOptions"]>, label?: TicketTemplate["label"]): TicketTemplate {
  const t = defaultTemplate();
  return { ...t, label: label ?? t.label, printOptions: { ...t.printOptions, ...over } };
}

describe("TicketPrinter.printTicket", () => {
  it("sends the font with the first unicode ticket to a queue only, and again after a reset", async () => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer({}, bridge);
    const prints = () => calls.filter((c) => c.command === "print_tspl").map((c) => c.req);

    expect(await p.printTicket(ticket)).toEqual({ ok: true });
    expect(await p.printTicket(ticket)).toEqual({ ok: true });
    p.resetFontState();
    expect(await p.printTicket(ticket)).toEqual({ ok: true });

    const [first, second, third] = prints();
    expect(bytesOf(first!).subarray(0, 25).toString()).toBe('DOWNLOAD F,"NOTO.TTF",5\r\n');
    expect(first!.payload).toBeUndefined();
    expect(second!.payloadBase64).toBeUndefined();
    expect(String(second!.payload).startsWith("SIZE 80 mm,50 mm\r\n")).toBe(true);
    expect(bytesOf(third!).subarray(0, 8).toString()).toBe("DOWNLOAD");
    // The health check sees the plain text, or nothing when the job is Base64.
    expect(calls.filter((c) => c.command === "printer_health").map((c) => c.req.payload === "")).toEqual([true, false, true]);
    expect(calls.some((c) => c.command === "dump_tspl_debug")).toBe(false);
  });

  it("keeps sending the font to a printer whose font job failed", async () => {
    const failing = fakeBridge({ print_tspl: { ok: false, code: "E_IO" } });
    const { p } = printer({}, failing.bridge);
    await p.printTicket(ticket);
    await p.printTicket(ticket);
    const prints = failing.calls.filter((c) => c.command === "print_tspl");
    expect(prints.every((c) => typeof c.req.payloadBase64 === "string")).toBe(true);
  });

  it("never sends a font in bitmap encoding", async () => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer({ ticketTemplate: template({ textEncoding: "bitmap" }) }, bridge);
    await p.printTicket(ticket);
    await p.printTicket(ticket);
    const prints = calls.filter((c) => c.command === "print_tspl");
    expect(prints).toHaveLength(2);
    for (const c of prints) {
      expect(c.req.payloadBase64).toBeUndefined();
      expect(String(c.req.payload)).not.toContain("DOWNLOAD");
      expect(String(c.req.payload)).not.toContain("CODEPAGE");
    }
  });

  it("treats a LAN printer and a queue of the same name as different printers", () => {
    expect(printerKey(lan)).toBe("192.168.1.40:9100");
    expect(printerKey({ ...queue, systemQueue: { printerName: "192.168.1.40:9100x" } })).not.toBe(printerKey(lan));
    expect(printerKey(null)).toBe("unknown");
  });

  it("stops at a failed health check, dumps what would have been sent and names the dump", async () => {
    const { bridge, calls } = fakeBridge({ printer_health: { ok: false, code: "OFFLINE", message: "Printer is offline" } });
    const { p, logs } = printer({ printerProfile: lan }, bridge);
    const result = await p.printTicket(ticket);
    expect(result).toEqual({ ok: false, message: "Printer is offline (TSPL dump: /tmp/dumps/sale-ticket-tk-1-with-font.tspl)" });
    expect(calls.map((c) => c.command)).toEqual(["printer_health", "dump_tspl_debug"]);
    expect(calls[0]!.req).toMatchObject({ targetMode: "network", host: "192.168.1.40", port: 9100, connectTimeoutMs: 2000, payload: "" });
    expect(bytesOf(calls[1]!.req).subarray(0, 8).toString()).toBe("DOWNLOAD");
    expect(logs).toContain("[ticket-print] payload dumped to /tmp/dumps/sale-ticket-tk-1-with-font.tspl");
  });

  it.each([
    [{ ok: false, code: "E_WRITE" }, "E_WRITE (TSPL dump: /tmp/dumps/sale-ticket-tk-1.tspl)"],
    [{ ok: false }, "Print failed (TSPL dump: /tmp/dumps/sale-ticket-tk-1.tspl)"],
  ])("reports a failed print %j with the plain dump", async (answer, message) => {
    const { bridge } = fakeBridge({ print_tspl: answer });
    const { p } = printer({ ticketTemplate: template({ textEncoding: "bitmap" }) }, bridge);
    expect(await p.printTicket(ticket)).toEqual({ ok: false, message });
  });

  it("never dumps an ESC/POS job, even when the health check fails", async () => {
    const { bridge, calls } = fakeBridge({ printer_health: { ok: false } });
    const { p } = printer({ printerProfile: { ...queue, printerLanguage: "escpos" } }, bridge);
    expect(await p.printTicket(ticket)).toEqual({ ok: false, message: "Printer health check failed" });
    expect(calls.map((c) => c.command)).toEqual(["printer_health"]);
  });

  it("repeats the whole ESC/POS raster job for each copy, each ending in the cut", async () => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer({ printerProfile: { ...queue, printerLanguage: "escpos", escposWidthDots: 384 }, ticketTemplate: template({ copies: 3 }, { widthMm: 40, heightMm: 30 }) }, bridge);
    expect(await p.printTicket(ticket)).toEqual({ ok: true });
    const bytes = bytesOf(calls.find((c) => c.command === "print_tspl")!.req);
    const job = bytes.length / 3;
    expect(Number.isInteger(job)).toBe(true);
    for (let i = 0; i < 3; i++) {
      const part = bytes.subarray(i * job, (i + 1) * job);
      expect([...part.subarray(0, 2)]).toEqual([0x1b, 0x40]);
      expect([...part.subarray(part.length - 4)]).toEqual(CUT);
    }
    // 40 mm is 320 dots, centred on 384-dot paper: rows of 48 bytes.
    expect([...bytes.subarray(2, 8)]).toEqual([0x1d, 0x76, 0x30, 0x00, 48, 0]);
  });

  it("turns an 80 × 50 mm label on 576-dot paper and prints it 639 dots long", async () => {
    const { bridge, calls } = fakeBridge();
    const label = whiteLabel(639, 400);
    // A black dot at the label's top-left corner lands at the top-right after a clockwise turn.
    label.rgba.set([0, 0, 0, 255], 0);
    const { p } = printer({ printerProfile: { ...queue, printerLanguage: "escpos" } }, bridge, label);
    expect(await p.printTicket(ticket)).toEqual({ ok: true });
    const bytes = bytesOf(calls.find((c) => c.command === "print_tspl")!.req);
    let at = 2;
    let rows = 0;
    const bitmap: number[] = [];
    while (bytes[at] === 0x1d && bytes[at + 1] === 0x76) {
      const rowBytes = bytes[at + 4]! | (bytes[at + 5]! << 8);
      const n = bytes[at + 6]! | (bytes[at + 7]! << 8);
      expect(rowBytes).toBe(72);
      bitmap.push(...bytes.subarray(at + 8, at + 8 + rowBytes * n));
      rows += n;
      at += 8 + rowBytes * n;
    }
    expect(rows).toBe(639);
    // Centred: (576 − 400) / 2 = 88 dots of margin, so the corner dot sits at x = 88 + 399 = 487.
    expect(bitmap[487 >> 3]).toBe(0x80 >> (487 & 7));
    expect(bitmap.slice(0, 72).filter((b) => b !== 0)).toHaveLength(1);
  });

  it.each([
    ["no profile", { printerProfile: null }, "No printer profile configured."],
    ["a QR that cannot fit", { ticketTemplate: { ...defaultTemplate(), elements: [{ ...defaultTemplate().elements[3]!, maxWidthDots: 8 }] } }, "QR ticket-qr cannot fit maxWidthDots"],
    ["a broken profile", { printerProfile: { version: 1, targetMode: "network" } as PrinterProfile, ticketTemplate: template({ textEncoding: "bitmap" }) }, "Invalid printer profile"],
  ])("refuses %s before anything reaches the printer", async (_case, settings, message) => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer(settings as Partial<TicketPrintSettings>, bridge);
    expect(await p.printTicket(ticket)).toEqual({ ok: false, message });
    expect(calls).toEqual([]);
  });

  it("reports a font file that cannot be read, and reads it again on the next print", async () => {
    const { bridge, calls } = fakeBridge();
    let attempts = 0;
    const p = new TicketPrinter({
      bridge,
      settings: async () => ({ version: 1, printerProfile: queue, ticketTemplate: null }),
      loadFont: async () => {
        attempts += 1;
        if (attempts === 1) throw new Error("404");
        return FONT;
      },
      renderPixels: async () => whiteLabel(8, 8),
      renderPng: async () => "",
      printA4: async () => undefined,
      log: () => undefined,
      now: () => new Date(),
    });
    expect(await p.printTicket(ticket)).toEqual({ ok: false, message: "Failed to load NOTO.TTF for printing" });
    expect(await p.printTicket(ticket)).toEqual({ ok: true });
    expect(calls.filter((c) => c.command === "print_tspl")).toHaveLength(1);
  });
});

describe("TicketPrinter settings actions", () => {
  it("dumps the test print first, sends it without a health check and names the dump", async () => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer({ ticketTemplate: template({ textEncoding: "bitmap" }) }, bridge);
    expect(await p.printTest(false)).toEqual({ ok: true, message: "TSPL dump: /tmp/dumps/test-print.tspl" });
    expect(calls.map((c) => c.command)).toEqual(["dump_tspl_debug", "print_tspl"]);
    const text = String(calls[1]!.req.payload);
    expect(text).toContain('"Štampa ČĆŽŠĐ"');
    expect(text).toContain('QRCODE 400,50,L,5,A,0,"tvk_ticket_testPrintSample"');
  });

  it("re-uploads the font to a printer that already has it", async () => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer({}, bridge);
    await p.printTicket(ticket);
    expect(await p.reuploadFont()).toEqual({ ok: true, message: "TSPL dump: /tmp/dumps/test-print-with-font.tspl" });
    const last = calls.filter((c) => c.command === "print_tspl").at(-1)!;
    expect(bytesOf(last.req).subarray(0, 8).toString()).toBe("DOWNLOAD");
  });

  it.each([
    ["no profile", { printerProfile: null }, { ok: false, message: "Configure printer profile first." }],
    ["an ESC/POS printer", { printerProfile: { ...queue, printerLanguage: "escpos" as const } }, { ok: false, message: "Sensor calibration applies to TSPL label printers only." }],
    ["a label printer", {}, { ok: true }],
  ])("calibrates the sensor of %s", async (_case, settings, expected) => {
    const { bridge, calls } = fakeBridge();
    const { p } = printer(settings, bridge);
    expect(await p.calibrateSensor()).toEqual(expected);
    expect(calls.map((c) => c.req.payload)).toEqual(expected.ok ? ["SIZE 80 mm,50 mm\r\nBLINE 2 mm,0 mm\r\nBLINEDETECT\r\n"] : []);
  });

  it("reports a calibration the printer refused", async () => {
    const { bridge } = fakeBridge({ print_tspl: { ok: false } });
    const { p } = printer({}, bridge);
    expect(await p.calibrateSensor()).toEqual({ ok: false, message: "Calibration failed" });
  });
});

import { describe, expect, it, vi } from "vitest";

import { printReceipt, testPrint, type PrintDeps } from "./print";
import { columnCount, fontSizeFor, qrDrawSize, ReceiptRasterizer, wrapBanner, type DrawingHost } from "./rasterizer";

// A canvas whose glyphs are 0.6 of the font size wide; it records what is drawn.
function fakeHost(qrWidth = 100) {
  const ops: string[] = [];
  const loaded: string[] = [];
  const sizes: [number, number][] = [];
  const host: DrawingHost = {
    createCanvas: (width, height) => {
      sizes.push([width, height]);
      let px = 10;
      const ctx = {
        set font(f: string) {
          px = Number(/^(\d+)px/.exec(f)?.[1]);
        },
        get font() {
          return `${px}px`;
        },
        measureText: (t: string) => ({ width: [...t].length * px * 0.6 }),
        fillText: (t: string, x: number, y: number) => ops.push(`text ${px} ${x.toFixed(1)} ${y} ${t}`),
        drawImage: (_i: unknown, x: number, y: number, w: number, h: number) => ops.push(`qr ${x} ${y} ${w}×${h}`),
        fillRect: () => undefined,
        scale: () => undefined,
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
      };
      return { getContext: () => ctx } as unknown as HTMLCanvasElement;
    },
    loadImage: async (url) => {
      loaded.push(url);
      return { image: {} as CanvasImageSource, naturalWidth: qrWidth };
    },
  };
  return { host, ops, loaded, sizes };
}

describe("the layout", () => {
  it.each([
    [100, 576, 300],
    [400, 576, 320],
    [33, 384, 297],
    [undefined, 384, 320],
  ])("a QR of %s dots on %i-dot paper is drawn at %i", (natural, width, size) => {
    expect(qrDrawSize(natural, width)).toBe(size);
  });

  it("fits at least 32 columns of zeros in the width", () => {
    const measure = (t: string, px: number) => t.length * px * 0.6;
    expect(columnCount([{ text: "short", banner: false }, { text: "x".repeat(80), banner: true }], ["ad"])).toBe(32);
    expect(columnCount([{ text: "y".repeat(40), banner: false }], [])).toBe(40);
    expect(fontSizeFor(measure, 40, 576)).toBe(24);
    expect(fontSizeFor(measure, 32, 576)).toBe(30);
    expect(fontSizeFor(measure, 200, 576)).toBe(12);
  });

  it("wraps a banner word by word", () => {
    expect(wrapBanner("ОВО НИЈЕ ФИСКАЛНИ РАЧУН", (t) => t.length * 10, 120)).toEqual(["ОВО НИЈЕ", "ФИСКАЛНИ", "РАЧУН"]);
    expect(wrapBanner("ДУГАЧКАРЕЧБЕЗРАЗМАКА", (t) => t.length * 10, 50)).toEqual(["ДУГАЧКАРЕЧБЕЗРАЗМАКА"]);
  });
});

describe("ReceiptRasterizer for the printer", () => {
  const journal = ["ФИСКАЛНИ РАЧУН", "Укупно 1,00", "======== КРАЈ ФИСКАЛНОГ РАЧУНА ========="].join("\r\n");

  it("draws the QR between the line above the end line and the end line, then the advertisement", async () => {
    const { host, ops, sizes } = fakeHost(100);
    const { width, height } = await ReceiptRasterizer.forPrinter({ fiscalJournal: journal, fiscalQrCode: "R0lGOD", advertisement: "Hvala!" }, 576, host);
    // 40 columns → 24 px, lines of 30; QR 300 with 15 above and below.
    expect(ops).toEqual([
      "text 24 0.0 1 ФИСКАЛНИ РАЧУН",
      "text 24 0.0 31 Укупно 1,00",
      "qr 138 75 300×300",
      "text 24 0.0 391 ======== КРАЈ ФИСКАЛНОГ РАЧУНА =========",
      "text 24 244.8 451 Hvala!",
    ]);
    expect([width, height]).toEqual([576, 30 + 30 + 330 + 30 + 60 + 30]);
    expect(sizes.at(-1)).toEqual([576, 510]);
  });

  it.each([
    [{ fiscalJournal: "  \n " }, "Fiscal journal is empty"],
    [{ fiscalJournal: journal, fiscalQrCode: "data:text/html;base64,PHNjcmlwdD4=" }, "Failed to load verification QR"],
  ])("refuses %o", async (input, message) => {
    const { host, loaded } = fakeHost();
    await expect(ReceiptRasterizer.forPrinter(input, 576, host)).rejects.toThrow(message);
    expect(loaded).toEqual([]);
  });
});

describe("printReceipt", () => {
  function deps(over: Partial<PrintDeps> = {}) {
    const sent: { targetMode: string; payloadBase64: string; printerName: string }[] = [];
    const d: PrintDeps = {
      isDesktop: () => true,
      setting: () => ({ printerName: "POS-80", widthDots: 576 }),
      host: fakeHost().host,
      printTspl: vi.fn(async (req) => {
        sent.push(req);
        return { ok: true };
      }),
      ...over,
    };
    return { d, sent };
  }

  it("sends the test journal as ESC/POS bytes from 1B 40 to 1D 56 42 00 to the chosen queue", async () => {
    const { d, sent } = deps();
    await expect(testPrint(d)).resolves.toEqual({ ok: true });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ targetMode: "systemQueue", printerName: "POS-80" });
    const bytes = Buffer.from(sent[0]!.payloadBase64, "base64");
    expect(bytes.subarray(0, 6).toString("hex")).toBe("1b401d763000");
    expect(bytes.subarray(6, 8).readUInt16LE()).toBe(72);
    expect(bytes.subarray(-8).toString("hex")).toBe("0a0a0a0a1d564200");
  });

  it.each([
    ["outside the desktop", { isDesktop: () => false }, { ok: false, code: "NOT_DESKTOP", message: "Thermal printing is available in the desktop app only." }],
    ["without a printer", { setting: () => ({ printerName: null, widthDots: 576 as const }) }, { ok: false, code: "NO_PRINTER", message: "No receipt printer configured (Settings → Fiscalization)." }],
    ["refused with a message", { printTspl: async () => ({ ok: false, code: "QUEUE", message: "Printer is offline" }) }, { ok: false, code: "PRINT_FAILED", message: "Printer is offline" }],
    ["refused with a code", { printTspl: async () => ({ ok: false, code: "QUEUE_NOT_FOUND" }) }, { ok: false, code: "PRINT_FAILED", message: "QUEUE_NOT_FOUND" }],
    ["refused bare", { printTspl: async () => ({ ok: false }) }, { ok: false, code: "PRINT_FAILED", message: "Print failed" }],
    ["when the command fails", { printTspl: () => Promise.reject(new Error("Command print_tspl not allowed")) }, { ok: false, code: "PRINT_FAILED", message: "Command print_tspl not allowed" }],
  ] as const)("%s answers %o", async (_name, over, result) => {
    const { d } = deps(over as Partial<PrintDeps>);
    await expect(printReceipt({ fiscalJournal: "a\nb" }, d)).resolves.toEqual(result);
  });

  it("an empty journal is a failed print, not a throw", async () => {
    const { d, sent } = deps();
    await expect(printReceipt({ fiscalJournal: "" }, d)).resolves.toEqual({ ok: false, code: "PRINT_FAILED", message: "Fiscal journal is empty" });
    expect(sent).toEqual([]);
  });
});

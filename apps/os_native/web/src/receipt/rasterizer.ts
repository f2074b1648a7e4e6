// ReceiptRasterizer: the journal, the QR code and the advertisement drawn into one picture as wide as
// the paper (or, for the slip PDF, 384 pixels with a margin), black on white.
import { qrDataUrl, isLoadableQr, splitJournal, normaliseLineEnds, type JournalLine } from "./journal";

export const FONT_STACK = 'ui-monospace, SFMono-Regular, Consolas, "Courier New", monospace';
export const MIN_COLUMNS = 32;

export interface ReceiptInput {
  fiscalJournal: string;
  fiscalQrCode?: string | null | undefined;
  advertisement?: string | null | undefined;
}

// What the drawing needs of the page: a canvas and an image loader (the tests give their own).
export interface DrawingHost {
  createCanvas(width: number, height: number): HTMLCanvasElement | OffscreenCanvas;
  loadImage(url: string): Promise<{ image: CanvasImageSource; naturalWidth: number }>;
}

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Measure = (text: string, px: number) => number;

export function font(px: number): string {
  return `${px}px ${FONT_STACK}`;
}

const chars = (s: string) => [...s].length;

export function columnCount(lines: readonly JournalLine[], adLines: readonly string[]): number {
  return Math.max(MIN_COLUMNS, ...lines.filter((l) => !l.banner).map((l) => chars(l.text)), ...adLines.map(chars));
}

// The largest size from max down to min at which the columns of zeros fit the width.
export function fontSizeFor(measure: Measure, columns: number, width: number, max = 40, min = 10, fallback = 12): number {
  const zeros = "0".repeat(columns);
  for (let px = max; px >= min; px--) {
    if (measure(zeros, px) <= width) {
      return px;
    }
  }
  return fallback;
}

// Small codes are enlarged by a whole factor, large ones shrunk to the limit.
export function qrDrawSize(naturalWidth: number | undefined, width: number, limit = 320): number {
  const s = Math.min(width, limit);
  const e = naturalWidth && naturalWidth > 0 ? naturalWidth : s;
  return e <= s ? e * Math.max(1, Math.floor(s / e)) : s;
}

// Banner text split word by word so that each piece fits the width; a word too wide stays alone.
export function wrapBanner(text: string, measure: (t: string) => number, width: number): string[] {
  const words = text.split(/\s+/).filter((w) => w !== "");
  const out: string[] = [];
  let line = "";
  for (const word of words) {
    const next = line === "" ? word : `${line} ${word}`;
    if (line !== "" && measure(next) > width) {
      out.push(line);
      line = word;
    } else {
      line = next;
    }
  }
  if (line !== "") {
    out.push(line);
  }
  return out;
}

export function advertisementLines(advertisement: string | null | undefined): string[] {
  const t = (advertisement ?? "").trim();
  return t === "" ? [] : normaliseLineEnds(t).split("\n");
}

interface Variant {
  content: number;
  margin: number;
  minFont: number;
  qrLimit: number;
  textDy: number;
  roundGaps: boolean;
  bottomLine: boolean;
  scale: number;
  clampBanner: boolean;
}

const PRINTER = (width: number): Variant => ({ content: width, margin: 0, minFont: 10, qrLimit: 320, textDy: 1, roundGaps: true, bottomLine: true, scale: 1, clampBanner: true });
const SLIP: Variant = { content: 384, margin: 10, minFont: 8, qrLimit: 220, textDy: 1.5, roundGaps: false, bottomLine: false, scale: 3, clampBanner: false };

async function draw(input: ReceiptInput, host: DrawingHost, v: Variant): Promise<{ canvas: HTMLCanvasElement | OffscreenCanvas; width: number; height: number }> {
  const journal = (input.fiscalJournal ?? "").trim();
  if (journal === "") {
    throw new Error("Fiscal journal is empty");
  }
  const qrUrl = qrDataUrl(input.fiscalQrCode);
  let qr: { image: CanvasImageSource; naturalWidth: number } | null = null;
  if (qrUrl !== "") {
    if (!isLoadableQr(qrUrl)) {
      throw new Error("Failed to load verification QR");
    }
    qr = await host.loadImage(qrUrl).catch(() => {
      throw new Error("Failed to load verification QR");
    });
  }
  const { head, foot } = splitJournal(journal);
  const ads = advertisementLines(input.advertisement);
  const probe = host.createCanvas(1, 1).getContext("2d") as Context | null;
  if (!probe) {
    throw new Error("Canvas 2D context unavailable");
  }
  const measure: Measure = (text, px) => {
    probe.font = font(px);
    return probe.measureText(text).width;
  };
  const W = v.content;
  const s = fontSizeFor(measure, columnCount([...head, ...foot], ads), W, 40, v.minFont, 12);
  const h = Math.round(s * 1.25);
  const bannerPx = 2 * s;
  const expand = (lines: JournalLine[]) =>
    lines.flatMap((l) => (l.banner ? wrapBanner(l.text, (t) => measure(t, bannerPx), W).map((text) => ({ text, banner: true })) : [l]));
  const headLines = expand(head);
  const footLines = expand(foot);
  const q = qr ? qrDrawSize(qr.naturalWidth, W, v.qrLimit) : 0;
  const gap = v.roundGaps ? Math.round(h / 2) : h / 2;
  const heightOf = (lines: JournalLine[]) => lines.reduce((sum, l) => sum + (l.banner ? 2 * h : h), 0);
  const contentHeight = heightOf(headLines) + (qr ? q + h : 0) + heightOf(footLines) + (ads.length > 0 ? ads.length * h + h : 0) + (v.bottomLine ? h : 0);
  const width = W + 2 * v.margin;
  const height = contentHeight + 2 * v.margin;
  const canvas = host.createCanvas(width * v.scale, height * v.scale);
  const ctx = canvas.getContext("2d") as Context | null;
  if (!ctx) {
    throw new Error("Canvas 2D context unavailable");
  }
  ctx.scale(v.scale, v.scale);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = "#000000";
  ctx.textBaseline = "top";
  ctx.imageSmoothingEnabled = false;
  let y = v.margin;
  const drawLines = (lines: JournalLine[]) => {
    for (const line of lines) {
      if (line.banner) {
        ctx.font = font(bannerPx);
        const w = ctx.measureText(line.text).width;
        const x = v.clampBanner ? Math.max(0, (W - w) / 2) : (W - w) / 2;
        ctx.fillText(line.text, v.margin + x, y + 3);
        y += 2 * h;
      } else {
        ctx.font = font(s);
        ctx.fillText(line.text, v.margin, y + v.textDy);
        y += h;
      }
    }
  };
  drawLines(headLines);
  if (qr) {
    y += gap;
    ctx.drawImage(qr.image, v.margin + (W - q) / 2, y, q, q);
    y += q + gap;
  }
  drawLines(footLines);
  if (ads.length > 0) {
    y += h;
    ctx.font = font(s);
    for (const ad of ads) {
      ctx.fillText(ad, v.margin + (W - ctx.measureText(ad).width) / 2, y + v.textDy);
      y += h;
    }
  }
  return { canvas, width, height };
}

export const ReceiptRasterizer = {
  // The picture for the printer, as RGBA pixels widthDots wide.
  async forPrinter(input: ReceiptInput, widthDots: number, host: DrawingHost): Promise<{ rgba: Uint8ClampedArray; width: number; height: number }> {
    const { canvas, width, height } = await draw(input, host, PRINTER(widthDots));
    const ctx = canvas.getContext("2d") as Context;
    return { rgba: ctx.getImageData(0, 0, width, height).data, width, height };
  },

  // The slip PDF's picture: a PNG at three device pixels per pixel.
  async forSlip(input: ReceiptInput, widthDots: number, host: DrawingHost & { toDataUrl(canvas: HTMLCanvasElement | OffscreenCanvas): Promise<string> }) {
    const { canvas, width, height } = await draw(input, host, SLIP);
    return { pngDataUrl: await host.toDataUrl(canvas), pxWidth: width, pxHeight: height, widthMm: widthDots === 384 ? 58 : 80 };
  },
};

// The page's canvas and image loading.
export const pageDrawingHost: DrawingHost & { toDataUrl(canvas: HTMLCanvasElement | OffscreenCanvas): Promise<string> } = {
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(width);
    canvas.height = Math.ceil(height);
    return canvas;
  },
  loadImage: (url) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve({ image, naturalWidth: image.naturalWidth || image.width });
      image.onerror = () => reject(new Error("Failed to load verification QR"));
      image.src = url;
    }),
  toDataUrl: async (canvas) => (canvas as HTMLCanvasElement).toDataURL("image/png"),
};

// The ticket label drawn as a picture, for ESC/POS receipt printers and the A4 PDF: the same template,
// positions and text rules as the TSPL compiler, with real text widths from the canvas.
import { create } from "qrcode";

import type { TicketTemplate } from "../../contract/shared";
import { elementText, fitText, mmToDots, normaliseRotation, overflowRule, pointSize, resolvePrintOptions, DOTS_PER_INCH, type TicketPrintData } from "./tsplCompiler";

export interface LabelImage {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
}

const FONT_STACK = '"Noto Sans", "Segoe UI", sans-serif';

type Canvas = HTMLCanvasElement | OffscreenCanvas;
type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface CanvasHost {
  createCanvas(width: number, height: number): Canvas;
  toPngDataUrl(canvas: Canvas): Promise<string>;
}

export const pageCanvasHost: CanvasHost = {
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  toPngDataUrl: async (canvas) => (canvas as HTMLCanvasElement).toDataURL("image/png"),
};

function context(canvas: Canvas): Context {
  const ctx = canvas.getContext("2d") as Context | null;
  if (!ctx) {
    throw new Error("Canvas 2D drawing is not available");
  }
  return ctx;
}

// Draws the label in dots on a white canvas.
export function drawLabel(template: TicketTemplate, data: TicketPrintData, host: CanvasHost = pageCanvasHost): Canvas {
  const width = Math.max(1, mmToDots(template.label.widthMm));
  const height = Math.max(1, mmToDots(template.label.heightMm));
  const canvas = host.createCanvas(width, height);
  const ctx = context(canvas);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = "#000000";
  const o = resolvePrintOptions(template.printOptions);
  const dx = mmToDots(o.offsetXMm);
  const dy = mmToDots(o.offsetYMm);
  const inMm = template.coordinateUnit === "mm";
  for (const element of template.elements) {
    const x = (inMm ? mmToDots(element.x) : element.x) + dx;
    const y = (inMm ? mmToDots(element.y) : element.y) + dy;
    const r = normaliseRotation(element.rotation + o.contentRotation);
    const content = elementText(template, element, data);
    ctx.save();
    ctx.translate(x, y);
    ctx.rotate((r * Math.PI) / 180);
    if (element.type === "qrcode") {
      drawQr(ctx, content, element.ecc, element.cellWidth, element.maxWidthDots);
    } else {
      const px = Math.round((pointSize(element.xMul, element.yMul) * DOTS_PER_INCH) / 72);
      ctx.font = `${px}px ${FONT_STACK}`;
      const { overflow, ellipsis } = overflowRule(element, "unicode");
      const fit = fitText(content, element.maxWidthDots, overflow, element.maxLines, ellipsis, (s) => ctx.measureText(s).width);
      const size = Math.max(1, Math.floor(px * fit.scale));
      ctx.font = `${size}px ${FONT_STACK}`;
      ctx.textBaseline = "top";
      const advance = Math.ceil(size * 1.2);
      fit.lines.forEach((line, i) => {
        if (line !== "") {
          ctx.fillText(line, 0, i * advance);
        }
      });
    }
    ctx.restore();
  }
  return canvas;
}

function drawQr(ctx: Context, content: string, ecc: "L" | "M" | "Q" | "H", cellWidth: number, maxWidthDots: number | undefined): void {
  if (content === "") {
    return;
  }
  const { modules } = create(content, { errorCorrectionLevel: ecc });
  let cell = Math.max(1, cellWidth);
  if (maxWidthDots !== undefined && maxWidthDots > 0) {
    cell = Math.min(cell, Math.max(1, Math.floor(maxWidthDots / modules.size)));
  }
  const side = modules.size * cell;
  const drawn = maxWidthDots !== undefined && maxWidthDots > 0 ? Math.min(side, maxWidthDots) : side;
  const k = drawn / side;
  ctx.imageSmoothingEnabled = false;
  for (let row = 0; row < modules.size; row++) {
    for (let col = 0; col < modules.size; col++) {
      if (modules.get(row, col)) {
        ctx.fillRect(Math.floor(col * cell * k), Math.floor(row * cell * k), Math.ceil(cell * k), Math.ceil(cell * k));
      }
    }
  }
}

export function labelPixels(canvas: Canvas): LabelImage {
  const ctx = context(canvas);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return { width: canvas.width, height: canvas.height, rgba: data.data };
}

function blank(width: number, height: number): LabelImage {
  const rgba = new Uint8ClampedArray(width * height * 4);
  rgba.fill(255);
  return { width, height, rgba };
}

// A quarter turn clockwise: the old left edge becomes the top.
export function turnClockwise(img: LabelImage): LabelImage {
  const out = blank(img.height, img.width);
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      const from = (y * img.width + x) * 4;
      const to = (x * out.width + (img.height - 1 - y)) * 4;
      out.rgba.set(img.rgba.subarray(from, from + 4), to);
    }
  }
  return out;
}

function centre(img: LabelImage, paperWidth: number): LabelImage {
  const out = blank(paperWidth, img.height);
  const left = Math.floor((paperWidth - img.width) / 2);
  for (let y = 0; y < img.height; y++) {
    out.rgba.set(img.rgba.subarray(y * img.width * 4, (y + 1) * img.width * 4), (y * paperWidth + left) * 4);
  }
  return out;
}

// Area-averaged reduction, so thin strokes grey out instead of vanishing.
function scaleToWidth(img: LabelImage, width: number): LabelImage {
  const height = Math.max(1, Math.round((img.height * width) / img.width));
  const out = blank(width, height);
  const sx = img.width / width;
  const sy = img.height / height;
  for (let y = 0; y < height; y++) {
    const y0 = Math.floor(y * sy);
    const y1 = Math.max(y0 + 1, Math.floor((y + 1) * sy));
    for (let x = 0; x < width; x++) {
      const x0 = Math.floor(x * sx);
      const x1 = Math.max(x0 + 1, Math.floor((x + 1) * sx));
      const sum = [0, 0, 0, 0];
      let n = 0;
      for (let yy = y0; yy < y1 && yy < img.height; yy++) {
        for (let xx = x0; xx < x1 && xx < img.width; xx++) {
          const p = (yy * img.width + xx) * 4;
          for (let c = 0; c < 4; c++) sum[c]! += img.rgba[p + c]!;
          n++;
        }
      }
      const q = (y * width + x) * 4;
      for (let c = 0; c < 4; c++) out.rgba[q + c] = Math.round(sum[c]! / Math.max(1, n));
    }
  }
  return out;
}

// The label on paper w dots wide: centred when it fits, turned when only its height fits, else scaled.
export function fitToPaper(img: LabelImage, paperWidth: number): LabelImage {
  if (img.width <= paperWidth) {
    return centre(img, paperWidth);
  }
  if (img.height <= paperWidth) {
    return centre(turnClockwise(img), paperWidth);
  }
  return scaleToWidth(img, paperWidth);
}

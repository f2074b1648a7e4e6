import { describe, expect, it } from "vitest";

import { drawLabel, fitToPaper, turnClockwise, type CanvasHost, type LabelImage } from "./labelImage";
import { defaultTemplate } from "./tsplCompiler";
import { testPrintData } from "./ticketPrinter";

type Op = [string, ...unknown[]];

// A canvas that records what is drawn; text is 10 px wide a character.
function recordingHost() {
  const ops: Op[] = [];
  let font = "";
  const ctx = {
    set fillStyle(v: string) {
      ops.push(["fillStyle", v]);
    },
    set font(v: string) {
      font = v;
      ops.push(["font", v]);
    },
    get font() {
      return font;
    },
    set textBaseline(v: string) {
      ops.push(["textBaseline", v]);
    },
    set imageSmoothingEnabled(v: boolean) {
      ops.push(["smoothing", v]);
    },
    save: () => ops.push(["save"]),
    restore: () => ops.push(["restore"]),
    translate: (x: number, y: number) => ops.push(["translate", x, y]),
    rotate: (r: number) => ops.push(["rotate", Math.round((r * 180) / Math.PI)]),
    fillRect: (x: number, y: number, w: number, h: number) => ops.push(["fillRect", x, y, w, h]),
    fillText: (s: string, x: number, y: number) => ops.push(["fillText", s, x, y]),
    measureText: (s: string) => ({ width: s.length * 10 }),
  };
  const host: CanvasHost = {
    createCanvas: (width, height) => ({ width, height, getContext: () => ctx }) as unknown as HTMLCanvasElement,
    toPngDataUrl: async () => "data:image/png;base64,",
  };
  return { host, ops };
}

describe("drawLabel", () => {
  it("draws the default template at the compiler's positions, the QR without smoothing at its module size", () => {
    const { host, ops } = recordingHost();
    const canvas = drawLabel(defaultTemplate(), testPrintData(new Date("2026-03-15T10:00:00Z")), host);
    expect([canvas.width, canvas.height]).toEqual([639, 400]);
    expect(ops.slice(0, 3)).toEqual([["fillStyle", "#ffffff"], ["fillRect", 0, 0, 639, 400], ["fillStyle", "#000000"]]);
    expect(ops.filter((o) => o[0] === "translate")).toEqual([["translate", 50, 50], ["translate", 50, 100], ["translate", 50, 150], ["translate", 400, 50]]);
    expect(ops.filter((o) => o[0] === "fillText")).toEqual([["fillText", "Štampa ČĆŽŠĐ", 0, 0], ["fillText", "Red: Z - Mesto: 9", 0, 0], ["fillText", "Ref: SCR-260101-TEST01", 0, 0]]);
    // 12 pt at 203 dpi is 34 px.
    expect(ops).toContainEqual(["font", '34px "Noto Sans", "Segoe UI", sans-serif']);
    const qr = ops.slice(ops.findIndex((o) => o[0] === "smoothing"));
    expect(qr[0]).toEqual(["smoothing", false]);
    // The first module of a QR symbol is always dark: 5 dots square at the element's corner.
    expect(qr[1]).toEqual(["fillRect", 0, 0, 5, 5]);
  });

  it("turns an element by its rotation plus the content rotation and shrinks a wide text", () => {
    const { host, ops } = recordingHost();
    const t = defaultTemplate();
    const el = { ...t.elements[0]!, rotation: 90 as const, maxWidthDots: 100 };
    drawLabel({ ...t, printOptions: { contentRotation: 90 }, elements: [el] }, testPrintData(new Date()), host);
    expect(ops).toContainEqual(["rotate", 180]);
    // 12 characters at 10 px: 120 wide for 100, so drawn at 0.83 of 34 px.
    expect(ops).toContainEqual(["font", '28px "Noto Sans", "Segoe UI", sans-serif']);
  });
});

function image(width: number, height: number): LabelImage {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) rgba.set([i % 256, 0, 0, 255], i * 4);
  return { width, height, rgba };
}

describe("fitToPaper", () => {
  it("centres a narrow label, leaving white margins", () => {
    const out = fitToPaper(image(4, 2), 8);
    expect([out.width, out.height]).toEqual([8, 2]);
    expect(Array.from(out.rgba.subarray(0, 4))).toEqual([255, 255, 255, 255]);
    expect(Array.from(out.rgba.subarray(2 * 4, 3 * 4))).toEqual([0, 0, 0, 255]);
  });

  it("turns clockwise: the left column becomes the top row, read bottom to top", () => {
    const out = turnClockwise(image(3, 2));
    expect([out.width, out.height]).toEqual([2, 3]);
    // Old (0,1) = pixel 3 lands at the top-left, old (0,0) = pixel 0 at the top-right.
    expect([out.rgba[0], out.rgba[4]]).toEqual([3, 0]);
  });

  it("scales a label too wide and too tall to the paper width", () => {
    const out = fitToPaper(image(1000, 800), 576);
    expect([out.width, out.height]).toEqual([576, 461]);
  });
});

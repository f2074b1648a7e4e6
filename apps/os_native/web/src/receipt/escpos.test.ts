import { describe, expect, it } from "vitest";

import { EscPosRasterEncoder, rgbaToBitmap, toBase64 } from "./escpos";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

describe("EscPosRasterEncoder", () => {
  it("sends a 16 × 300 picture as ESC @, bands of 256 and 44 rows, four feeds and the cut", () => {
    const bitmap = new Uint8Array(2 * 300).map((_, i) => i & 0xff);
    const bytes = EscPosRasterEncoder.encode({ widthDots: 16, heightDots: 300, bitmap });
    // Written by hand: 1B 40 | 1D 76 30 00 02 00 00 01 <512 bytes> | 1D 76 30 00 02 00 2C 00 <88 bytes> | 0A×4 | 1D 56 42 00
    expect(bytes.length).toBe(2 + 8 + 512 + 8 + 88 + 4 + 4);
    expect(hex(bytes.subarray(0, 10))).toBe("1b401d76300002000001");
    expect(hex(bytes.subarray(10, 522))).toBe(hex(bitmap.subarray(0, 512)));
    expect(hex(bytes.subarray(522, 530))).toBe("1d7630000200" + "2c00");
    expect(hex(bytes.subarray(530, 618))).toBe(hex(bitmap.subarray(512)));
    expect(hex(bytes.subarray(618))).toBe("0a0a0a0a" + "1d564200");
  });

  it("leaves the cut out and takes another number of feeds when told", () => {
    const bytes = EscPosRasterEncoder.encode({ widthDots: 8, heightDots: 1, bitmap: new Uint8Array([0x81]) }, { feedLines: 1, cut: false });
    expect(hex(bytes)).toBe("1b40" + "1d76300001000100" + "81" + "0a");
  });

  it.each([
    [{ widthDots: 570, heightDots: 1, bitmap: new Uint8Array(72) }, "widthDots must be a positive multiple of 8, got 570"],
    [{ widthDots: 0, heightDots: 0, bitmap: new Uint8Array(0) }, "widthDots must be a positive multiple of 8, got 0"],
    [{ widthDots: 576, heightDots: 2, bitmap: new Uint8Array(143) }, "bitmap length 143 does not match 72 bytes/row × 2 rows"],
  ])("refuses %o", (picture, message) => {
    expect(() => EscPosRasterEncoder.encode(picture)).toThrow(message);
  });
});

describe("rgbaToBitmap", () => {
  const pixel = (r: number, g: number, b: number, a: number) => new Uint8Array([r, g, b, a]);

  it.each([
    ["opaque black", pixel(0, 0, 0, 255), 1],
    ["black at alpha 100", pixel(0, 0, 0, 100), 0],
    ["black at alpha 128", pixel(0, 0, 0, 128), 1],
    ["grey just under 160", pixel(159, 159, 159, 255), 1],
    ["grey of 160", pixel(160, 160, 160, 255), 0],
    ["white", pixel(255, 255, 255, 255), 0],
  ])("%s → %i", (_name, rgba, black) => {
    expect(rgbaToBitmap(rgba, 1, 1)).toEqual({ widthDots: 8, heightDots: 1, bitmap: new Uint8Array([black ? 0x80 : 0]) });
  });

  it("puts the leftmost dot in the top bit and pads a row to whole bytes", () => {
    const rgba = new Uint8Array(10 * 4).fill(255);
    for (const x of [0, 7, 9]) {
      rgba.set([0, 0, 0, 255], x * 4);
    }
    expect(rgbaToBitmap(rgba, 10, 1)).toEqual({ widthDots: 16, heightDots: 1, bitmap: new Uint8Array([0x81, 0x40]) });
  });

  it("refuses a buffer of the wrong length", () => {
    expect(() => rgbaToBitmap(new Uint8Array(15), 2, 2)).toThrow("rgba length 15 does not match 2×2×4");
  });
});

describe("toBase64", () => {
  it("built in pieces equals the one-shot form for 100 KB", () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7919) & 0xff);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(toBase64(new Uint8Array(0))).toBe("");
  });
});

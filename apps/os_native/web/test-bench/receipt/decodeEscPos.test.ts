import { inflateSync } from "node:zlib";

import { describe, expect, it } from "vitest";

import { EscPosRasterEncoder } from "../../src/receipt/escpos";
import { decodeEscPos, toPng } from "./decodeEscPos";

describe("the bench's decoder of print jobs", () => {
  it("reads back a 16 × 300 picture sent in two bands", () => {
    const bitmap = new Uint8Array(600).map((_, i) => (i % 3 === 0 ? 0x80 : 0x01));
    const job = decodeEscPos(EscPosRasterEncoder.encode({ widthDots: 16, heightDots: 300, bitmap }));
    expect(job).toMatchObject({ widthDots: 16, heightDots: 300, feeds: 4, cut: true });
    // Row 0 is 80 01, row 1 is 01 80: the top bit is the leftmost dot.
    expect([job.dots[0], job.dots[7], job.dots[8], job.dots[15]]).toEqual([1, 0, 0, 1]);
    expect([job.dots[16], job.dots[23], job.dots[24], job.dots[31]]).toEqual([0, 1, 1, 0]);
  });

  it("refuses a job that does not begin with ESC @ or has bytes after the cut", () => {
    expect(() => decodeEscPos(new Uint8Array([0x0a]))).toThrow("expected ESC @ at byte 0");
    expect(() => decodeEscPos(new Uint8Array([0x1b, 0x40, 0x1d, 0x56, 0x42, 0x00, 0x00]))).toThrow("1 bytes after the cut");
  });

  it("writes a greyscale PNG of the dots", () => {
    const png = toPng({ widthDots: 2, heightDots: 1, dots: new Uint8Array([1, 0]) });
    expect(png.subarray(1, 4).toString("ascii")).toBe("PNG");
    expect(png.readUInt32BE(16)).toBe(2);
    const idat = png.indexOf("IDAT");
    const length = png.readUInt32BE(idat - 4);
    expect([...inflateSync(png.subarray(idat + 4, idat + 4 + length))]).toEqual([0, 0, 255]);
  });
});

// For looking at a print job by eye: the raster bytes of a receipt (ESC @, GS v 0 bands, feeds, the
// cut) read back into a one-bit picture and written as a PNG. Written from the command layout, not
// from the encoder, so that a fault in the encoder shows here.
import { deflateSync } from "node:zlib";

export interface DecodedJob {
  widthDots: number;
  heightDots: number;
  // 1 is black, one byte per dot.
  dots: Uint8Array;
  feeds: number;
  cut: boolean;
}

export function decodeEscPos(bytes: Uint8Array): DecodedJob {
  let at = 0;
  const expect = (seq: number[], what: string) => {
    for (let i = 0; i < seq.length; i++) {
      if (bytes[at + i] !== seq[i]) {
        throw new Error(`expected ${what} at byte ${at}`);
      }
    }
    at += seq.length;
  };
  expect([0x1b, 0x40], "ESC @");
  let rowBytes = -1;
  const rows: Uint8Array[] = [];
  while (bytes[at] === 0x1d && bytes[at + 1] === 0x76) {
    expect([0x1d, 0x76, 0x30, 0x00], "GS v 0 mode 0");
    const x = bytes[at]! | (bytes[at + 1]! << 8);
    const y = bytes[at + 2]! | (bytes[at + 3]! << 8);
    at += 4;
    if (rowBytes !== -1 && x !== rowBytes) {
      throw new Error(`band of ${x} bytes a row after ${rowBytes}`);
    }
    if (y === 0 || y > 256) {
      throw new Error(`band of ${y} rows`);
    }
    rowBytes = x;
    for (let r = 0; r < y; r++) {
      if (at + x > bytes.length) {
        throw new Error("the band runs past the end of the job");
      }
      rows.push(bytes.subarray(at, at + x));
      at += x;
    }
  }
  let feeds = 0;
  while (bytes[at] === 0x0a) {
    feeds++;
    at++;
  }
  let cut = false;
  if (at < bytes.length) {
    expect([0x1d, 0x56, 0x42, 0x00], "the cut GS V 66 0");
    cut = true;
  }
  if (at !== bytes.length) {
    throw new Error(`${bytes.length - at} bytes after the cut`);
  }
  const widthDots = Math.max(rowBytes, 0) * 8;
  const dots = new Uint8Array(widthDots * rows.length);
  rows.forEach((row, y) => {
    for (let x = 0; x < widthDots; x++) {
      dots[y * widthDots + x] = (row[x >> 3]! >> (7 - (x & 7))) & 1;
    }
  });
  return { widthDots, heightDots: rows.length, dots, feeds, cut };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(data: Buffer): number {
  let c = 0xffffffff;
  for (const b of data) {
    c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit greyscale PNG: black dots black, the rest white.
export function toPng(job: Pick<DecodedJob, "widthDots" | "heightDots" | "dots">): Buffer {
  const { widthDots: w, heightDots: h, dots } = job;
  const raw = Buffer.alloc((w + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w + 1)] = 0;
    for (let x = 0; x < w; x++) {
      raw[y * (w + 1) + 1 + x] = dots[y * w + x] ? 0 : 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// The receipt picture as ESC/POS raster commands: one-bit rows, sent in GS v 0 bands.
export interface RasterPicture {
  // A multiple of 8.
  widthDots: number;
  heightDots: number;
  // widthDots / 8 bytes a row, rows top to bottom; the leftmost dot is the top bit; 1 is black.
  bitmap: Uint8Array;
}

export const DEFAULT_THRESHOLD = 160;
const MAX_BAND_ROWS = 256;
const BASE64_PIECE = 32_768;

// A pixel with alpha below 128 is white; otherwise black when its luminance is below the threshold.
export function rgbaToBitmap(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, threshold = DEFAULT_THRESHOLD): RasterPicture {
  if (rgba.length !== width * height * 4) {
    throw new Error(`rgba length ${rgba.length} does not match ${width}×${height}×4`);
  }
  const widthDots = Math.ceil(width / 8) * 8;
  const rowBytes = widthDots / 8;
  const bitmap = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      if (rgba[p + 3]! < 128) {
        continue;
      }
      const luminance = 0.299 * rgba[p]! + 0.587 * rgba[p + 1]! + 0.114 * rgba[p + 2]!;
      if (luminance < threshold) {
        bitmap[y * rowBytes + (x >> 3)]! |= 0x80 >> (x & 7);
      }
    }
  }
  return { widthDots, heightDots: height, bitmap };
}

export const EscPosRasterEncoder = {
  // ESC @, the bands (GS v 0 mode 0, bytes a row and rows low byte first), the feeds and the cut.
  encode(picture: RasterPicture, options: { feedLines?: number; cut?: boolean } = {}): Uint8Array {
    const { widthDots, heightDots, bitmap } = picture;
    if (!Number.isInteger(widthDots) || widthDots <= 0 || widthDots % 8 !== 0) {
      throw new Error(`widthDots must be a positive multiple of 8, got ${widthDots}`);
    }
    const rowBytes = widthDots / 8;
    if (bitmap.length !== rowBytes * heightDots) {
      throw new Error(`bitmap length ${bitmap.length} does not match ${rowBytes} bytes/row × ${heightDots} rows`);
    }
    const feeds = options.feedLines ?? 4;
    const cut = options.cut ?? true;
    const bands = Math.ceil(heightDots / MAX_BAND_ROWS);
    const out = new Uint8Array(2 + bands * 8 + bitmap.length + feeds + (cut ? 4 : 0));
    let at = 0;
    out.set([0x1b, 0x40], at);
    at += 2;
    for (let top = 0; top < heightDots; top += MAX_BAND_ROWS) {
      const rows = Math.min(MAX_BAND_ROWS, heightDots - top);
      out.set([0x1d, 0x76, 0x30, 0x00, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8], at);
      at += 8;
      out.set(bitmap.subarray(top * rowBytes, (top + rows) * rowBytes), at);
      at += rows * rowBytes;
    }
    out.fill(0x0a, at, at + feeds);
    at += feeds;
    if (cut) {
      out.set([0x1d, 0x56, 0x42, 0x00], at);
    }
    return out;
  },
};

// Standard Base64 built a piece at a time, so that a tall receipt does not overflow the call stack.
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += BASE64_PIECE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_PIECE));
  }
  return btoa(binary);
}

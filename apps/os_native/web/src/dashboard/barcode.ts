// A barcode is taken with its white space removed, and only with 8 to 14 characters.
export const BARCODE_FORMATS = ["ean_13", "ean_8", "upc_a", "upc_e", "code_128", "itf"] as const;
export const SCAN_INTERVAL_MS = 200;

export function acceptBarcode(raw: string): string | null {
  const code = raw.replace(/\s+/g, "");
  return code.length >= 8 && code.length <= 14 ? code : null;
}

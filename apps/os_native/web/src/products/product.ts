// How the products screen reads a product (its type, its price text, its stored VAT class) and what
// the form sends.
import type { ProductInput } from "../contract/pos.catalog";

export const PRODUCT_TYPES = ["physical", "digital", "service"] as const;
export type ProductType = (typeof PRODUCT_TYPES)[number];

export const UNITS = ["kom", "kg", "g", "l", "ml", "m", "m2", "m3", "h", "dan", "par", "pak"] as const;

export const SEF_TAXES = ["", "0", "10", "20"] as const;

export const EXPORT_PAGE_SIZE = 100;
export const IMPORT_BATCH = 200;
export const SCAN_PAGE_SIZE = 20;

// "" and the older "product" are physical; another value is shown as it stands.
export function productType(raw: string | null | undefined): string {
  return raw === null || raw === undefined || raw === "" || raw === "product" ? "physical" : raw;
}

// The price text as a number, or null when it is not one.
export function priceNumber(price: string | number | null | undefined): number | null {
  if (typeof price === "number") {
    return Number.isFinite(price) ? price : null;
  }
  if (price === null || price === undefined || price.trim() === "") {
    return null;
  }
  const n = Number(price);
  return Number.isFinite(n) ? n : null;
}

// Two fraction digits in the default number format; the raw text when it is not a number.
export function showPrice(price: string | number | null | undefined, format: (n: number) => string = (n) => n.toFixed(2)): string {
  const n = priceNumber(price);
  return n === null ? String(price ?? "") : format(n);
}

const OLD_VAT: Readonly<Record<string, string>> = { standard: "20", reduced: "10", zero: "0" };

// The stored VAT class as the form's switch reads it.
export function sefTaxForEdit(stored: string | null | undefined): string {
  const value = stored ?? "";
  return OLD_VAT[value] ?? value;
}

export function isGtin(value: string): boolean {
  return /^\d{8,14}$/.test(value);
}

export function blankDash(value: string | null | undefined): string {
  return value === null || value === undefined || value.trim() === "" ? "—" : value;
}

export const FISCAL_UNSET = "";

// The form's fields as the back end takes them.
export function productInputOf(fields: Readonly<Record<string, string>>): ProductInput {
  const type = PRODUCT_TYPES.includes(fields.type as ProductType) ? (fields.type as ProductType) : "physical";
  const input: ProductInput = { type, name: fields.name ?? "", price: fields.price ?? "", unit: (fields.unit ?? "") as ProductInput["unit"] };
  if (fields.sefTax) {
    input.sefTax = fields.sefTax;
  }
  if (fields.fiscalTax) {
    input.fiscalTax = fields.fiscalTax;
  }
  const codeText = (fields.code ?? "").trim();
  const code = Number.parseInt(codeText, 10);
  if (codeText !== "" && Number.isFinite(code)) {
    input.code = code;
  }
  const gtin = (fields.gtin ?? "").trim();
  if (gtin !== "") {
    input.gtin = gtin;
  }
  return input;
}

// The first product whose trimmed GTIN is the scanned code.
export function productWithGtin<T extends { gtin: string | null }>(products: readonly T[], gtin: string): T | undefined {
  return products.find((p) => (p.gtin ?? "").trim() === gtin);
}

// Every product, 100 a page, until the total is reached or a page comes back empty.
export async function readAllProducts<T>(list: (input: { page: number; pageSize: number }) => Promise<{ data: readonly T[]; total?: number | null }>): Promise<T[]> {
  const all: T[] = [];
  for (let page = 1; ; page += 1) {
    const answer = await list({ page, pageSize: EXPORT_PAGE_SIZE });
    all.push(...answer.data);
    if (answer.data.length === 0 || all.length >= (answer.total ?? 0)) {
      return all;
    }
  }
}

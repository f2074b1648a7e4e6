// The CSV reader shared by the product import and the company registry import (delimiter detection
// and field splitting), the product file's reader with its issues, its number reader, and the writer
// of the product export and template.

export type CsvDelimiter = ";" | "," | "\t";

const CANDIDATES: readonly CsvDelimiter[] = [";", ",", "\t"];

// The candidate seen most often outside double quotes; a tie keeps the earlier one, none gives ";".
export function detectCsvDelimiter(firstLine: string): CsvDelimiter {
  const counts = new Map<string, number>(CANDIDATES.map((c) => [c, 0]));
  let quoted = false;
  for (const ch of firstLine) {
    if (ch === '"') {
      quoted = !quoted;
    } else if (!quoted && counts.has(ch)) {
      counts.set(ch, counts.get(ch)! + 1);
    }
  }
  let best: CsvDelimiter = ";";
  for (const c of CANDIDATES) {
    if (counts.get(c)! > counts.get(best)!) {
      best = c;
    }
  }
  return best;
}

// Records of fields. Quotes may start anywhere in a field; inside them everything is literal and ""
// is one quote; outside them CR is dropped and LF ends the record. A final line break adds nothing.
export function splitCsv(text: string, delimiter: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 1;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === delimiter) {
      record.push(field);
      field = "";
    } else if (ch === "\n") {
      record.push(field);
      records.push(record);
      record = [];
      field = "";
    } else if (ch !== "\r") {
      field += ch;
    }
  }
  if (field !== "" || record.length > 0) {
    record.push(field);
    records.push(record);
  }
  return records;
}

export function firstLineOf(text: string): string {
  const end = text.indexOf("\n");
  return (end < 0 ? text : text.slice(0, end)).replace(/\r$/, "");
}

// Header cells compared without case, blanks, ".", "_", "-" and the Serbian diacritics.
export function normaliseHeader(cell: string): string {
  return cell
    .trim()
    .toLowerCase()
    .replace(/[\s._-]/g, "")
    .replace(/[čć]/g, "c")
    .replace(/[šś]/g, "s")
    .replace(/ž/g, "z")
    .replace(/đ/g, "d");
}

const DECIMAL = /^\d+(\.\d+)?|^\.\d+/;

// A price cell: the last of "," and "." is the decimal mark; in a ";" file 1.234 is a grouped
// integer. The longest leading number counts; none, or a negative one, gives null.
export function parseCsvNumber(cell: string, delimiter: string): number | null {
  let s = cell.replace(/\s/g, "");
  if (s === "") {
    return null;
  }
  const comma = s.lastIndexOf(",");
  const point = s.lastIndexOf(".");
  if (comma >= 0 && point >= 0) {
    s = comma > point ? s.replace(/\./g, "").replace(",", ".") : s.replace(/,/g, "");
  } else if (comma >= 0) {
    s = s.replace(",", ".");
  } else if (point >= 0 && delimiter === ";" && /^\d{1,3}(\.\d{3})+$/.test(s)) {
    s = s.replace(/\./g, "");
  }
  const found = DECIMAL.exec(s);
  if (!found) {
    return null;
  }
  const n = Number(found[0]);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

export type ProductField = "code" | "name" | "price" | "fiscalTax" | "gtin" | "unit" | "type";

const PRODUCT_HEADERS: Readonly<Record<ProductField, readonly string[]>> = {
  code: ["code", "sifra", "internasifra", "sifraartikla"],
  name: ["name", "naziv", "nazivartikla", "artikal", "proizvod"],
  price: ["price", "cena", "jedinicnacena"],
  fiscalTax: ["fiscaltax", "tax", "poreskaoznaka", "oznaka", "porez"],
  gtin: ["gtin", "barkod", "barcode", "ean"],
  unit: ["unit", "jm", "jedinicamere"],
  type: ["type", "tip", "vrsta"],
};

export const PRODUCT_HEADER_NAMES: readonly string[] = Object.values(PRODUCT_HEADERS).flat();

export interface ProductImportRow {
  code: number;
  name: string;
  price: number;
  fiscalTax?: string;
  gtin?: string;
  unit?: string;
  type?: string;
}

export type ProductIssueCode = "fileEmpty" | "missingColumns" | "missingCode" | "codeNotNumber" | "missingName" | "priceNotNumber" | "duplicateCode" | "gtinInvalid";

export interface ProductIssue {
  line: number;
  code: ProductIssueCode;
  params: Record<string, string | number>;
  message: string;
}

export interface ProductParseResult {
  rows: ProductImportRow[];
  errors: ProductIssue[];
  duplicates: number;
}

// The English fallback texts; the dialog shows the catalog's.
const FALLBACK: Readonly<Record<ProductIssueCode, (p: Record<string, string | number>) => string>> = {
  fileEmpty: () => "The file is empty.",
  missingColumns: (p) => `The file needs a column for ${p.missing}. Found: ${p.found}`,
  missingCode: () => "Missing code.",
  codeNotNumber: (p) => `Code "${p.value}" must be a whole number.`,
  missingName: (p) => `Missing name for code ${p.code}.`,
  priceNotNumber: (p) => `Price "${p.value}" for code ${p.code} is not a number.`,
  duplicateCode: (p) => `Code ${p.code} appears more than once.`,
  gtinInvalid: (p) => `GTIN "${p.value}" for code ${p.code} is not 8–14 digits.`,
};

function issue(line: number, code: ProductIssueCode, params: Record<string, string | number> = {}): ProductIssue {
  return { line, code, params, message: FALLBACK[code](params) };
}

export const GTIN_PATTERN = /^\d{8,14}$/;

export function parseProductCsv(input: string): ProductParseResult {
  const text = input.replace(/^\uFEFF/, "");
  const empty = { rows: [], errors: [issue(1, "fileEmpty")], duplicates: 0 };
  if (text.trim() === "") {
    return empty;
  }
  const delimiter = detectCsvDelimiter(firstLineOf(text));
  const records = splitCsv(text, delimiter);
  const header = records[0];
  if (!header) {
    return empty;
  }
  // The leftmost column naming a field is the one read.
  const column = new Map<ProductField, number>();
  header.forEach((cell, index) => {
    const name = normaliseHeader(cell);
    for (const [field, names] of Object.entries(PRODUCT_HEADERS) as [ProductField, readonly string[]][]) {
      if (names.includes(name) && !column.has(field)) {
        column.set(field, index);
      }
    }
  });
  const missing = (["code", "name", "price"] as const).filter((f) => !column.has(f));
  if (missing.length > 0) {
    return { rows: [], errors: [issue(1, "missingColumns", { missing: missing.join(", "), found: header.join(", ") })], duplicates: 0 };
  }
  const rows: ProductImportRow[] = [];
  const errors: ProductIssue[] = [];
  const seen = new Set<number>();
  let duplicates = 0;
  records.slice(1).forEach((record, index) => {
    const line = index + 2;
    if (record.every((cell) => cell.trim() === "")) {
      return;
    }
    const cell = (field: ProductField) => {
      const at = column.get(field);
      return at === undefined ? "" : (record[at] ?? "").trim();
    };
    const codeText = cell("code");
    if (codeText === "") {
      errors.push(issue(line, "missingCode"));
      return;
    }
    if (!/^\d+$/.test(codeText)) {
      errors.push(issue(line, "codeNotNumber", { value: codeText }));
      return;
    }
    const code = Number.parseInt(codeText, 10);
    const name = cell("name");
    if (name === "") {
      errors.push(issue(line, "missingName", { code }));
      return;
    }
    const priceText = cell("price");
    const price = parseCsvNumber(priceText, delimiter);
    if (price === null) {
      errors.push(issue(line, "priceNotNumber", { value: priceText, code }));
      return;
    }
    if (seen.has(code)) {
      duplicates += 1;
      errors.push(issue(line, "duplicateCode", { code }));
      return;
    }
    const gtin = cell("gtin");
    if (gtin !== "" && !GTIN_PATTERN.test(gtin)) {
      errors.push(issue(line, "gtinInvalid", { value: gtin, code }));
      return;
    }
    seen.add(code);
    const row: ProductImportRow = { code, name, price };
    for (const field of ["fiscalTax", "gtin", "unit", "type"] as const) {
      const value = cell(field);
      if (value !== "") {
        row[field] = value;
      }
    }
    rows.push(row);
  });
  return { rows, errors, duplicates };
}

// The catalog key of an issue's message: "fileEmpty" reads "products.csvFileEmpty".
export function issueKey(code: ProductIssueCode): string {
  return `products.csv${code.charAt(0).toUpperCase()}${code.slice(1)}`;
}

export interface ProductCsvRecord {
  code?: number | string | null;
  name?: string | null;
  price?: string | number | null;
  fiscalTax?: string | null;
  gtin?: string | null;
  unit?: string | null;
  type?: string | null;
}

const COLUMNS = ["code", "name", "price", "fiscalTax", "gtin", "unit", "type"] as const;

function csvCell(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  return /["\n\r;]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// ";" between cells, CR LF after every line, a BOM first, so spreadsheet programs read it as UTF-8.
export function writeProductCsv(products: readonly ProductCsvRecord[]): string {
  const lines = [COLUMNS.join(";"), ...products.map((p) => COLUMNS.map((c) => csvCell(p[c])).join(";"))];
  return `\uFEFF${lines.map((l) => `${l}\r\n`).join("")}`;
}

export const TEMPLATE_ROWS: readonly ProductCsvRecord[] = [
  { code: 1, name: "Primer proizvoda", price: "1200,00", fiscalTax: "Ђ", gtin: "", unit: "kom", type: "physical" },
  { code: 2, name: "Primer usluge", price: "5000,00", fiscalTax: "Ђ", gtin: "", unit: "h", type: "service" },
];

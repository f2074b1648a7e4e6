// The double's product catalogue, kept in the "products" row set that the synchronisation serves, so
// the offline snapshot and the list read the same records. Codes are handed out from the highest one
// in use; prices are rounded half up to two decimals and kept as decimal text; an import of at most
// 500 rows creates or updates by code and refuses a row of an unknown type on its own.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row } from "../state";

export const PRODUCT_ROWS = "products";
const KNOWN_TYPES = new Set(["", "product", "physical", "digital", "service"]);

interface ProductRow extends Row {
  type: string;
  name: string;
  price: string;
  sef_tax: string | null;
  fiscal_tax: string | null;
  code: number | string;
  gtin: string | null;
  unit: string | null;
  created_at: string;
  updated_at: string;
}

function rowsOf(ctx: HandlerContext): Map<string, ProductRow> {
  if (ctx.organisation === null) {
    ctx.fail("FORBIDDEN");
  }
  return ctx.store.collection<ProductRow>(PRODUCT_ROWS);
}

// Half up to two decimals on the cent count, so 1.005 becomes "1.01".
export function roundedPrice(value: number | string): string {
  const n = typeof value === "number" ? value : Number(value);
  return (Math.round(Number((n * 100).toPrecision(12))) / 100).toFixed(2);
}

function timeOf(text: string): string {
  const parsed = new Date(text.replace(" ", "T").replace(/([+-]\d{2})$/, "$1:00"));
  return Number.isNaN(parsed.getTime()) ? new Date(0).toISOString() : parsed.toISOString();
}

function codeOf(row: ProductRow): number {
  const n = Number(row.code);
  return Number.isInteger(n) ? n : 0;
}

function view(row: ProductRow) {
  return {
    id: row.id,
    type: row.type,
    name: row.name,
    price: roundedPrice(row.price),
    sefTax: row.sef_tax,
    fiscalTax: row.fiscal_tax,
    code: codeOf(row),
    gtin: row.gtin,
    unit: row.unit,
    createdAt: timeOf(row.created_at),
    updatedAt: timeOf(row.updated_at),
  };
}

function nextCode(rows: Map<string, ProductRow>): number {
  return Math.max(0, ...[...rows.values()].map(codeOf)) + 1;
}

const SORTABLE: Readonly<Record<string, (r: ProductRow) => string | number>> = {
  code: codeOf,
  name: (r) => r.name,
  price: (r) => Number(r.price),
  gtin: (r) => r.gtin ?? "",
  type: (r) => r.type,
  sefTax: (r) => r.sef_tax ?? "",
  fiscalTax: (r) => r.fiscal_tax ?? "",
};

interface Fields {
  type?: string | undefined;
  name?: string | undefined;
  price?: number | string | undefined;
  sefTax?: string | undefined;
  fiscalTax?: string | null | undefined;
  gtin?: string | null | undefined;
  unit?: string | null | undefined;
}

function written(fields: Fields): Partial<ProductRow> {
  const out: Partial<ProductRow> = {};
  if (fields.type !== undefined) out.type = fields.type ?? "physical";
  if (fields.name !== undefined) out.name = fields.name;
  if (fields.price !== undefined) out.price = roundedPrice(fields.price);
  if (fields.sefTax !== undefined) out.sef_tax = fields.sefTax || null;
  if (fields.fiscalTax !== undefined) out.fiscal_tax = fields.fiscalTax || null;
  if (fields.gtin !== undefined) out.gtin = fields.gtin || null;
  if (fields.unit !== undefined) out.unit = fields.unit || null;
  return out;
}

function usedCode(rows: Map<string, ProductRow>, code: number, except?: string): boolean {
  return [...rows.values()].some((r) => codeOf(r) === code && r.id !== except);
}

export const productHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  pos: {
    listProducts: (input, ctx) => {
      const page = input?.page ?? 1;
      const pageSize = input?.pageSize ?? 10;
      const needle = (input?.search ?? "").trim().toLowerCase();
      let found = [...rowsOf(ctx).values()].filter(
        (r) => needle === "" || r.name.toLowerCase().includes(needle) || (r.gtin ?? "").includes(needle) || String(codeOf(r)) === needle,
      );
      const key = SORTABLE[input?.sortBy ?? ""];
      if (key) {
        const sign = input?.sortOrder === "desc" ? -1 : 1;
        found = found.sort((a, b) => {
          const x = key(a);
          const y = key(b);
          return sign * (typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y), "sr"));
        });
      } else {
        found = found.sort((a, b) => codeOf(a) - codeOf(b));
      }
      return { data: found.slice((page - 1) * pageSize, page * pageSize).map(view), total: found.length, page, pageSize };
    },
    getProduct: (input, ctx) => {
      const row = rowsOf(ctx).get(input.id);
      return row ? view(row) : ctx.fail("NOT_FOUND", "Product not found");
    },
    getNextProductCode: (_input, ctx) => ({ code: nextCode(rowsOf(ctx)) }),
    createProduct: (input, ctx) => {
      const rows = rowsOf(ctx);
      const code = input.code ?? nextCode(rows);
      if (usedCode(rows, code)) {
        return ctx.refuse(`Code ${code} is already used`, 409);
      }
      const now = ctx.clock.now().toISOString();
      const row = { id: ctx.store.newId("product"), sef_tax: null, fiscal_tax: null, gtin: null, unit: null, ...written(input), code, created_at: now, updated_at: now } as ProductRow;
      rows.set(row.id, row);
      return view(row);
    },
    updateProduct: (input, ctx) => {
      const rows = rowsOf(ctx);
      const row = rows.get(input.id) ?? ctx.fail("NOT_FOUND", "Product not found");
      const code = input.code ?? codeOf(row);
      if (usedCode(rows, code, row.id)) {
        return ctx.refuse(`Code ${code} is already used`, 409);
      }
      const next = { ...row, ...written(input), code, updated_at: ctx.clock.now().toISOString() };
      rows.set(row.id, next);
      return view(next);
    },
    deleteProduct: (input, ctx) => {
      const rows = rowsOf(ctx);
      if (!rows.delete(input.id)) {
        return ctx.fail("NOT_FOUND", "Product not found");
      }
      return { success: true, id: input.id };
    },
    importProducts: (input, ctx) => {
      const rows = rowsOf(ctx);
      const now = ctx.clock.now().toISOString();
      let created = 0;
      let updated = 0;
      const errors: { code: number; message: string }[] = [];
      for (const item of input.rows) {
        if (!KNOWN_TYPES.has(item.type ?? "")) {
          errors.push({ code: item.code, message: `Unknown type "${item.type}"` });
          continue;
        }
        const fields = written({ ...item, type: item.type || "physical" });
        const existing = [...rows.values()].find((r) => codeOf(r) === item.code);
        if (existing) {
          rows.set(existing.id, { ...existing, ...fields, updated_at: now });
          updated += 1;
        } else {
          const id = ctx.store.newId("product");
          rows.set(id, { id, sef_tax: null, fiscal_tax: null, gtin: null, unit: null, ...fields, code: item.code, created_at: now, updated_at: now } as ProductRow);
          created += 1;
        }
      }
      return { created, updated, errors };
    },
  },
};

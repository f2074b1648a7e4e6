// Partner and product look-ups of the invoice form and the partner and product pages, over the
// synchronised "partners" and "products" row sets.
import { readServerTime, text, textOrNull, type Row, type ShapeSource } from "./source";

export const SEARCH_LIMIT = 15;

export interface Partner {
  id: string;
  organizationId: string | null;
  roles: string[];
  name: string;
  companyId: string | null;
  tin: string | null;
  address: string | null;
  email: string | null;
  phone: string | null;
  createdAt: Date;
  updatedAt: Date;
}

export interface ProductView {
  id: string;
  type: string | null;
  name: string;
  price: string;
  sefTax: string | null;
  fiscalTax: string | null;
  code: string | null;
  gtin: string | null;
  unit: string | null;
  createdAt: Date;
  updatedAt: Date;
}

export interface PageQuery {
  search?: string;
  page?: number;
  pageSize?: number;
}

const collator = new Intl.Collator();

function byName(a: Row, b: Row): number {
  return collator.compare(text(a.name), text(b.name));
}

// A list, or JSON text of one; only text entries count.
function rolesOf(value: unknown): string[] {
  let list = value;
  if (typeof value === "string") {
    try {
      list = JSON.parse(value);
    } catch {
      return [];
    }
  }
  return Array.isArray(list) ? list.filter((r): r is string => typeof r === "string") : [];
}

function partnerOf(row: Row): Partner {
  return {
    id: text(row.id),
    organizationId: textOrNull(row.organization_id),
    roles: rolesOf(row.roles),
    name: text(row.name),
    companyId: textOrNull(row.company_id),
    tin: textOrNull(row.tin),
    address: textOrNull(row.address),
    email: textOrNull(row.email),
    phone: textOrNull(row.phone),
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
  };
}

function pageOf<T>(all: T[], query: PageQuery): { data: T[]; total: number } {
  const size = Math.max(1, query.pageSize ?? 20);
  const page = Math.max(1, query.page ?? 1);
  return { data: all.slice((page - 1) * size, page * size), total: all.length };
}

async function matchingPartners(source: ShapeSource, search: string, role?: string): Promise<Partner[]> {
  const needle = search.trim().toLowerCase();
  const rows = await source.readRows("partners");
  return rows
    .filter((r) => role === undefined || rolesOf(r.roles).includes(role))
    .filter((r) => needle === "" || text(r.name).toLowerCase().includes(needle) || text(r.tin).includes(needle) || text(r.company_id).includes(needle))
    .sort(byName)
    .map(partnerOf);
}

export async function searchPartners(source: ShapeSource, search: string, role?: string, limit = SEARCH_LIMIT): Promise<Partner[]> {
  return (await matchingPartners(source, search, role)).slice(0, limit);
}

export async function listPartners(source: ShapeSource, query: PageQuery = {}): Promise<{ data: Partner[]; total: number }> {
  return pageOf(await matchingPartners(source, query.search ?? ""), query);
}

async function matchingProducts(source: ShapeSource, search: string): Promise<Row[]> {
  source.warm("products");
  const needle = search.trim().toLowerCase();
  const rows = await source.readRows("products");
  return rows.filter((r) => needle === "" || text(r.name).toLowerCase().includes(needle) || text(r.gtin) === search.trim()).sort(byName);
}

// Raw rows: the invoice form takes the server's columns as they are.
export async function searchProducts(source: ShapeSource, search: string, limit = SEARCH_LIMIT): Promise<Row[]> {
  return (await matchingProducts(source, search)).slice(0, limit);
}

export async function listProducts(source: ShapeSource, query: PageQuery = {}, now: () => Date = () => new Date()): Promise<{ data: ProductView[]; total: number }> {
  const page = pageOf(await matchingProducts(source, query.search ?? ""), query);
  return {
    total: page.total,
    data: page.data.map((row) => ({
      id: text(row.id),
      type: textOrNull(row.type),
      name: text(row.name),
      price: text(row.price),
      sefTax: textOrNull(row.sef_tax),
      fiscalTax: textOrNull(row.fiscal_tax),
      code: textOrNull(row.code),
      gtin: textOrNull(row.gtin),
      unit: textOrNull(row.unit),
      createdAt: row.created_at ? readServerTime(row.created_at) : now(),
      updatedAt: row.updated_at ? readServerTime(row.updated_at) : now(),
    })),
  };
}

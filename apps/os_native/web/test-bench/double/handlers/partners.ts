// The double's business partners, kept in the "partners" row set that the synchronisation serves; the
// turnover comes from the "invoices" row set by PIB (buyer_tin on sales, supplier_tin on purchases).
// The business register is a fixed list of companies; the SEF check answers by the PIB's first
// digits; the import candidates are invoice PIBs that no partner carries.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row, Store } from "../state";

export const PARTNER_ROWS = "partners";
const INVOICE_ROWS = "invoices";
const REGISTRY_ROWS = "companyRegistry";

interface PartnerRow extends Row {
  organization_id: string;
  roles: string[];
  name: string;
  company_id: string | null;
  tin: string | null;
  address: string | null;
  email: string | null;
  phone: string | null;
  default_currency?: string;
  sef_auto_accept?: boolean;
  sef_auto_accept_max_amount?: number | null;
  created_at: string;
  updated_at: string;
}

interface InvoiceRow extends Row {
  direction: string;
  issued_at: string;
  state: string;
  amount: string;
  buyer_tin?: string | null;
  supplier_tin?: string | null;
  buyer_name?: string | null;
  supplier_name?: string | null;
}

export interface RegisterEntry {
  registrationNumber: string;
  tin: string | null;
  name: string;
  municipality: string | null;
}

// The register copy the search reads, as of its snapshot date.
export const REGISTER_SNAPSHOT = "2026-03-01";
export const REGISTER: readonly RegisterEntry[] = [
  { registrationNumber: "21234567", tin: "101234569", name: "Alfa d.o.o.", municipality: "Beograd-Vračar" },
  { registrationNumber: "21234568", tin: "108765432", name: "Alfa Kop d.o.o.", municipality: "Novi Sad" },
  { registrationNumber: "21234569", tin: null, name: "Alfatex preduzetnik", municipality: null },
  { registrationNumber: "20555012", tin: "105550123", name: "Beta Trade d.o.o.", municipality: "Niš" },
  { registrationNumber: "20999111", tin: "106000001", name: "Gama Promet d.o.o.", municipality: "Kragujevac" },
  { registrationNumber: "20999112", tin: "106000002", name: "Delta Servis d.o.o.", municipality: "Subotica" },
  { registrationNumber: "20999113", tin: "106000003", name: "Omega Gradnja a.d.", municipality: "Čačak" },
];

function timeOf(text: string | null | undefined): string {
  if (!text) {
    return new Date(0).toISOString();
  }
  const parsed = new Date(text.replace(" ", "T").replace(/([+-]\d{2})$/, "$1:00"));
  return Number.isNaN(parsed.getTime()) ? new Date(0).toISOString() : parsed.toISOString();
}

function rowsOf(ctx: HandlerContext): Map<string, PartnerRow> {
  if (ctx.organisation === null) {
    ctx.fail("FORBIDDEN");
  }
  return ctx.store.collection<PartnerRow>(PARTNER_ROWS);
}

function invoicesOf(store: Store): InvoiceRow[] {
  return [...store.collection<InvoiceRow>(INVOICE_ROWS).values()].filter((i) => i.state !== "draft" && i.state !== "cancelled");
}

function rolesOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((r): r is string => typeof r === "string") : [];
}

function view(row: PartnerRow) {
  return {
    id: row.id,
    organizationId: row.organization_id,
    roles: rolesOf(row.roles),
    name: row.name,
    companyId: row.company_id,
    tin: row.tin,
    address: row.address,
    email: row.email,
    phone: row.phone,
    defaultCurrency: row.default_currency ?? "RSD",
    sefAutoAccept: row.sef_auto_accept ?? false,
    sefAutoAcceptMaxAmount: row.sef_auto_accept_max_amount ?? null,
    createdAt: timeOf(row.created_at),
    updatedAt: timeOf(row.updated_at),
  };
}

function invoicesWith(store: Store, tin: string | null, direction: "sales" | "purchase"): InvoiceRow[] {
  if (!tin) {
    return [];
  }
  return invoicesOf(store).filter((i) => i.direction === direction && (direction === "sales" ? i.buyer_tin : i.supplier_tin) === tin);
}

function turnover(invoices: InvoiceRow[], now: Date) {
  const times = invoices.map((i) => timeOf(i.issued_at)).sort();
  const year = String(now.getUTCFullYear());
  const sum = (list: InvoiceRow[]) => Math.round(list.reduce((s, i) => s + Number(i.amount), 0) * 100) / 100;
  return {
    count: invoices.length,
    total: sum(invoices),
    yearTotal: sum(invoices.filter((i) => timeOf(i.issued_at).startsWith(year))),
    firstIssuedAt: times[0] ?? null,
    lastIssuedAt: times.at(-1) ?? null,
  };
}

function lastTwelveMonths(now: Date): string[] {
  return Array.from({ length: 12 }, (_, i) => {
    const d = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 11 + i, 1));
    return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
  });
}

function listItem(store: Store, row: PartnerRow, now: Date) {
  const all = [...invoicesWith(store, row.tin, "sales"), ...invoicesWith(store, row.tin, "purchase")];
  const since = new Date(now.getTime() - 365 * 86_400_000).toISOString();
  const recent = all.filter((i) => timeOf(i.issued_at) >= since);
  const last = all.map((i) => timeOf(i.issued_at)).sort().at(-1) ?? null;
  return { ...view(row), turnover12m: Math.round(recent.reduce((s, i) => s + Number(i.amount), 0) * 100) / 100, lastInvoiceAt: last };
}

type PartnerFields = {
  roles?: string[] | undefined;
  name?: string | undefined;
  companyId?: string | undefined;
  tin?: string | undefined;
  address?: string | undefined;
  email?: string | undefined;
  phone?: string | undefined;
  defaultCurrency?: string | undefined;
  sefAutoAccept?: boolean | undefined;
  sefAutoAcceptMaxAmount?: number | null | undefined;
};

function written(fields: PartnerFields): Partial<PartnerRow> {
  const out: Partial<PartnerRow> = {};
  if (fields.roles !== undefined) out.roles = [...new Set(fields.roles)];
  if (fields.name !== undefined) out.name = fields.name;
  if (fields.companyId !== undefined) out.company_id = fields.companyId || null;
  if (fields.tin !== undefined) out.tin = fields.tin || null;
  if (fields.address !== undefined) out.address = fields.address || null;
  if (fields.email !== undefined) out.email = fields.email || null;
  if (fields.phone !== undefined) out.phone = fields.phone || null;
  if (fields.defaultCurrency !== undefined) out.default_currency = fields.defaultCurrency;
  if (fields.sefAutoAccept !== undefined) out.sef_auto_accept = fields.sefAutoAccept;
  if (fields.sefAutoAcceptMaxAmount !== undefined) out.sef_auto_accept_max_amount = fields.sefAutoAcceptMaxAmount;
  return out;
}

const SORTABLE: Readonly<Record<string, (r: PartnerRow) => string>> = {
  name: (r) => r.name,
  email: (r) => r.email ?? "",
  tin: (r) => r.tin ?? "",
};

function created(ctx: HandlerContext, fields: PartnerFields): PartnerRow {
  const now = ctx.clock.now().toISOString();
  const row = {
    id: ctx.store.newId("bp"),
    organization_id: ctx.organisation!.id,
    company_id: null,
    tin: null,
    address: null,
    email: null,
    phone: null,
    default_currency: "RSD",
    sef_auto_accept: false,
    sef_auto_accept_max_amount: null,
    ...written(fields),
    created_at: now,
    updated_at: now,
  } as PartnerRow;
  rowsOf(ctx).set(row.id, row);
  return row;
}

export const partnerHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  settings: {
    listBusinessPartners: (input, ctx) => {
      const page = input?.page ?? 1;
      const pageSize = input?.pageSize ?? 10;
      const needle = (input?.search ?? "").trim().toLowerCase();
      const matching = [...rowsOf(ctx).values()].filter(
        (r) => needle === "" || r.name.toLowerCase().includes(needle) || (r.tin ?? "").includes(needle) || (r.company_id ?? "").includes(needle),
      );
      const counts = {
        all: matching.length,
        customer: matching.filter((r) => rolesOf(r.roles).includes("customer")).length,
        supplier: matching.filter((r) => rolesOf(r.roles).includes("supplier")).length,
      };
      const key = SORTABLE[input?.sortBy ?? ""] ?? SORTABLE.name!;
      const sign = input?.sortOrder === "desc" ? -1 : 1;
      const found = matching.filter((r) => input?.role === undefined || rolesOf(r.roles).includes(input.role)).sort((a, b) => sign * key(a).localeCompare(key(b), "sr"));
      const now = ctx.clock.now();
      return { data: found.slice((page - 1) * pageSize, page * pageSize).map((r) => listItem(ctx.store, r, now)), total: found.length, page, pageSize, roleCounts: counts };
    },
    getBusinessPartner: (input, ctx) => {
      const row = rowsOf(ctx).get(input.id);
      return row ? { ...view(row), sefRegistered: null, sefRegisteredCheckedAt: null } : ctx.fail("NOT_FOUND", "Business partner not found");
    },
    createBusinessPartner: (input, ctx) => view(created(ctx, input)),
    updateBusinessPartner: (input, ctx) => {
      const rows = rowsOf(ctx);
      const row = rows.get(input.id) ?? ctx.fail("NOT_FOUND", "Business partner not found");
      const next = { ...row, ...written(input), updated_at: ctx.clock.now().toISOString() };
      rows.set(row.id, next);
      const { companyId: _dropped, ...shown } = view(next);
      return shown;
    },
    deleteBusinessPartner: (input, ctx) => {
      if (!rowsOf(ctx).delete(input.id)) {
        return ctx.fail("NOT_FOUND", "Business partner not found");
      }
      return { success: true, id: input.id };
    },
    getBusinessPartnerStats: (input, ctx) => {
      const row = rowsOf(ctx).get(input.id) ?? ctx.fail("NOT_FOUND", "Business partner not found");
      const now = ctx.clock.now();
      const sales = invoicesWith(ctx.store, row.tin, "sales");
      const purchase = invoicesWith(ctx.store, row.tin, "purchase");
      const inMonth = (list: InvoiceRow[], month: string) => Math.round(list.filter((i) => timeOf(i.issued_at).startsWith(month)).reduce((s, i) => s + Number(i.amount), 0) * 100) / 100;
      return {
        sales: turnover(sales, now),
        purchase: turnover(purchase, now),
        monthly: lastTwelveMonths(now).map((month) => ({ month, sales: inMonth(sales, month), purchase: inMonth(purchase, month) })),
      };
    },
    searchCompanyRegister: (input, ctx) => {
      const needle = input.search.trim().toLowerCase();
      const limit = input.limit ?? 10;
      const partners = [...rowsOf(ctx).values()];
      const hits = REGISTER.filter((c) => c.name.toLowerCase().includes(needle) || c.registrationNumber.startsWith(needle) || (c.tin ?? "").startsWith(needle))
        .slice(0, limit)
        .map((c) => ({
          registrationNumber: c.registrationNumber,
          tin: c.tin,
          name: c.name,
          sefName: c.name.toUpperCase(),
          municipality: c.municipality,
          legalForm: c.name.endsWith("a.d.") ? "Akcionarsko društvo" : "Društvo sa ograničenom odgovornošću",
          aprStatus: "Aktivno",
          sefMembership: c.tin ? "registered" : null,
          snapshotDate: REGISTER_SNAPSHOT,
          existingPartnerId: partners.find((p) => (c.tin !== null && p.tin === c.tin) || p.company_id === c.registrationNumber)?.id ?? null,
        }));
      return { data: hits };
    },
    // PIBs starting "10" are on SEF, "11" cannot be checked (SEF out of reach, the last answer
    // unverified), others are not; without a PIB there is nothing to check.
    checkBusinessPartnerSefRegistration: (input, ctx) => {
      const row = rowsOf(ctx).get(input.id) ?? ctx.fail("NOT_FOUND", "Business partner not found");
      if (!row.tin) {
        return { status: "unknown", verified: false, checkedAt: null, source: "none", reason: "no_pib" };
      }
      if (row.tin.startsWith("11")) {
        return { status: "registered", verified: false, checkedAt: null, source: "stale_cache", reason: "sef_unreachable" };
      }
      return { status: row.tin.startsWith("10") ? "registered" : "not_registered", verified: true, checkedAt: ctx.clock.now().toISOString(), source: "live" };
    },
    listPartnerImportCandidates: (_input, ctx) => {
      const known = new Set([...rowsOf(ctx).values()].map((p) => p.tin).filter((t): t is string => !!t));
      const byTin = new Map<string, { tin: string; roles: Set<"customer" | "supplier">; name: string | null; count: number; last: string | null }>();
      for (const i of invoicesOf(ctx.store)) {
        const tin = i.direction === "sales" ? i.buyer_tin : i.supplier_tin;
        if (!tin || known.has(tin)) continue;
        const entry = byTin.get(tin) ?? { tin, roles: new Set(), name: null, count: 0, last: null };
        entry.roles.add(i.direction === "sales" ? "customer" : "supplier");
        entry.name ??= (i.direction === "sales" ? i.buyer_name : i.supplier_name) ?? null;
        entry.count += 1;
        const at = timeOf(i.issued_at);
        entry.last = entry.last === null || at > entry.last ? at : entry.last;
        byTin.set(tin, entry);
      }
      return {
        candidates: [...byTin.values()].map((e) => {
          const registered = REGISTER.find((c) => c.tin === e.tin);
          return {
            tin: e.tin,
            roles: [...e.roles],
            name: registered?.name ?? e.name,
            nameSource: registered ? ("registry" as const) : e.name ? ("invoice" as const) : null,
            invoiceCount: e.count,
            lastIssuedAt: e.last,
          };
        }),
      };
    },
    importPartnersFromInvoices: (input, ctx) => {
      const known = new Set([...rowsOf(ctx).values()].map((p) => p.tin));
      let made = 0;
      let unnamed = 0;
      for (const tin of new Set(input.tins)) {
        if (known.has(tin)) continue;
        const invoices = invoicesOf(ctx.store).filter((i) => i.buyer_tin === tin || i.supplier_tin === tin);
        const roles = [...new Set(invoices.map((i) => (i.buyer_tin === tin ? "customer" : "supplier")))];
        const name = REGISTER.find((c) => c.tin === tin)?.name ?? invoices.map((i) => (i.buyer_tin === tin ? i.buyer_name : i.supplier_name)).find((n) => !!n) ?? null;
        if (name === null) unnamed += 1;
        created(ctx, { roles: roles.length > 0 ? roles : ["customer"], name: name ?? `PIB ${tin}`, tin });
        made += 1;
      }
      return { created: made, unnamed };
    },
  },
  organizations: {
    importCompanyRegistry: (input, ctx) => {
      const rows = ctx.store.collection(REGISTRY_ROWS);
      for (const item of input.items) {
        rows.set(item.tin, { ...(rows.get(item.tin) ?? {}), ...item, id: item.tin });
      }
      return { imported: input.items.length };
    },
  },
};

// The partner page's invoices: the invoice row set narrowed to the partner's PIB; any other list is
// the given handler's.
export function partnerInvoices(others: ((input: never, ctx: HandlerContext) => unknown) | undefined) {
  return (input: { partnerId?: string | undefined; direction?: string | undefined; page?: number | undefined; pageSize?: number | undefined }, ctx: HandlerContext) => {
    if (!input?.partnerId) {
      return others ? others(input as never, ctx) : { data: [], total: 0, page: 1, pageSize: 20 };
    }
    const partner = rowsOf(ctx).get(input.partnerId);
    const directions = input.direction ? [input.direction as "sales" | "purchase"] : (["sales", "purchase"] as const);
    const rows = directions.flatMap((d) => invoicesWith(ctx.store, partner?.tin ?? null, d)).sort((a, b) => timeOf(b.issued_at).localeCompare(timeOf(a.issued_at)));
    const page = input.page ?? 1;
    const size = input.pageSize ?? 20;
    const data = rows.slice((page - 1) * size, page * size).map((i, n) => ({
      id: i.id,
      direction: i.direction,
      state: "final",
      type: "normal",
      amount: Number(i.amount).toFixed(2),
      userId: "user-catalog",
      issuedAt: timeOf(i.issued_at),
      createdAt: timeOf(i.issued_at),
      updatedAt: timeOf(i.issued_at),
      transactionType: 0,
      documentNumber: `${i.direction === "sales" ? "F" : "UF"}-${String(n + 1 + (page - 1) * size).padStart(3, "0")}/2026`,
      ...(i.direction === "purchase" ? { supplierName: partner?.name ?? null } : { buyerName: partner?.name ?? null }),
      paidAmount: "0.00",
      paymentStatus: "unpaid",
    }));
    return { data, total: rows.length, page, pageSize: size };
  };
}

// The catalog organisation's invoices: sales to Alfa over the last months, purchases from Beta, and
// two counterparties that are not partners yet.
export function seedPartnerInvoices(store: Store): void {
  const put = (row: InvoiceRow) =>
    store.collection(INVOICE_ROWS).set(row.id, { type: "invoice", transaction_type: 0, invoice_type: 0, user_id: "user-catalog", created_at: row.issued_at, updated_at: row.issued_at, ...row });
  const months = ["2025-11-14", "2026-01-09", "2026-02-20", "2026-03-03"];
  months.forEach((day, i) => {
    put({ id: `inv-alfa-${i}`, direction: "sales", issued_at: `${day} 10:00:00+01`, state: "final", amount: String(12_000 + i * 4_500), buyer_tin: "101234569", buyer_name: "Alfa d.o.o." });
  });
  put({ id: "inv-beta-1", direction: "purchase", issued_at: "2026-02-11 09:00:00+01", state: "final", amount: "8400.00", supplier_tin: "105550123", supplier_name: "Beta Trade" });
  put({ id: "inv-gama-1", direction: "sales", issued_at: "2026-02-25 12:00:00+01", state: "final", amount: "3600.00", buyer_tin: "106000001", buyer_name: "Gama" });
  put({ id: "inv-x-1", direction: "purchase", issued_at: "2026-03-02 12:00:00+01", state: "final", amount: "990.00", supplier_tin: "107777777", supplier_name: null });
}

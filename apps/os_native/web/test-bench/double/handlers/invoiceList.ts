// The invoice list on the double: pos.listInvoices over the organisation's documents with its
// filters, sorting, paging and sums; the tab counts; the bulk SEF acceptance as queued jobs; and the
// stored PDF of a document behind a signed address on another loopback origin that needs no bearer.
// The list organisation holds 151 plain sales invoices, purchases awaiting SEF, drafts and receipts.

import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Seed, SeedOrganisation, SeedUser } from "../seeds";
import type { Row, Store } from "../state";
import { FISCAL_INVOICES, type FiscalInvoice } from "./fiscal";
import { minimalPdf, shelveFile } from "../storedFiles";
import { termRefs } from "./taxonomy";

type Groups = NonNullable<(typeof contract)["_types"]>;

export const LIST_ORGANISATION = "org-list";
export const LIST_TOKEN = "test-list-token";
export const LIST_ROWS = "invoiceListRows";
export const PLAIN_SALES = 151;
// How long one SEF acceptance runs on the double's clock.
export const SEF_ACCEPT_MS = 1_500;

export interface ListRow extends Row {
  direction: "sales" | "purchase";
  state: "draft" | "final" | "cancelled";
  type: string;
  amount: string;
  issuedAt: string;
  transactionType: number;
  invoiceType: number;
  processingKind: "basic" | "efaktura" | "fiscalization";
  documentNumber?: string | null;
  buyerName?: string | null;
  buyerTin?: string | null;
  supplierName?: string | null;
  supplierTin?: string | null;
  currency?: string;
  efakturaStatus?: string | null;
  sefInvoiceId?: number | null;
  fiscalNumber?: string | null;
  fiscalStatus?: string | null;
  dueDate?: string | null;
  paymentStatus?: "unpaid" | "partially_paid" | "paid" | "overpaid" | null;
  paidAmount?: string;
  payments?: { paymentType: number; amount: number }[] | null;
  categoryIds?: string[];
}

const organisation: SeedOrganisation = { id: LIST_ORGANISATION, name: "Spisak Faktura d.o.o.", pib: "107777741", features: ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] };
const user: SeedUser = { id: "user-list", name: "Lidija Spisak", email: "list@test.torvik.local", token: LIST_TOKEN, role: "owner", organisationId: LIST_ORGANISATION };

function day(offsetDays: number, now: Date): string {
  const d = new Date(now.getTime() + offsetDays * 86_400_000);
  return d.toISOString().slice(0, 10);
}

function seedListRows(store: Store, now: Date): void {
  const rows = store.collection<ListRow>(LIST_ROWS);
  const put = (row: ListRow) => rows.set(row.id, row);
  for (let i = 1; i <= PLAIN_SALES; i += 1) {
    const issued = new Date(now.getTime() - i * 3_600_000 * 5);
    put({
      id: `inv-list-${i}`,
      direction: "sales",
      state: "final",
      type: "invoice",
      amount: (1000 + i * 10).toFixed(2),
      issuedAt: issued.toISOString(),
      transactionType: 0,
      invoiceType: 0,
      processingKind: "basic",
      documentNumber: `F-${String(i).padStart(3, "0")}/2026`,
      buyerName: i % 2 ? "Alfa d.o.o." : "Beta Trade",
      buyerTin: i % 2 ? "101234569" : "105550123",
      currency: "RSD",
      dueDate: day(i === 1 ? -1 : 15, now),
      paymentStatus: i % 3 === 0 ? "paid" : "unpaid",
      paidAmount: i % 3 === 0 ? (1000 + i * 10).toFixed(2) : "0.00",
      payments: [{ paymentType: 4, amount: 1000 + i * 10 }],
    });
  }
  const purchase = (id: string, status: string, sefInvoiceId: number | null, supplierName: string) =>
    put({
      id,
      direction: "purchase",
      state: "final",
      type: "invoice",
      amount: "8400.00",
      issuedAt: new Date(now.getTime() - 86_400_000).toISOString(),
      transactionType: 0,
      invoiceType: 0,
      processingKind: "efaktura",
      documentNumber: `UF-${id.slice(-1)}/2026`,
      supplierName,
      supplierTin: "105550123",
      currency: "RSD",
      efakturaStatus: status,
      sefInvoiceId,
      dueDate: day(10, now),
      paymentStatus: "unpaid",
      paidAmount: "0.00",
    });
  purchase("inv-purchase-1", "Seen", 9101, "Beta Trade");
  purchase("inv-purchase-2", "New", 9102, "=SUM(A1)");
  purchase("inv-purchase-3", "Approved", 9103, "Gama");
  purchase("inv-purchase-4", "Seen", null, "Delta");
  for (let i = 1; i <= 3; i += 1) {
    put({
      id: `inv-draft-${i}`,
      direction: "sales",
      state: "draft",
      type: "invoice",
      amount: "500.00",
      issuedAt: new Date(now.getTime() - i * 60_000).toISOString(),
      transactionType: 0,
      invoiceType: 0,
      processingKind: "basic",
      documentNumber: null,
      buyerName: "Alfa d.o.o.",
      currency: "RSD",
    });
  }
  for (let i = 1; i <= 2; i += 1) {
    put({
      id: `inv-receipt-${i}`,
      direction: "sales",
      state: "final",
      type: "receipt",
      amount: "360.00",
      issuedAt: new Date(now.getTime() - i * 120_000).toISOString(),
      transactionType: 0,
      invoiceType: 0,
      processingKind: "fiscalization",
      fiscalNumber: `LSTA1234-LSTA1234-${i}`,
      fiscalStatus: "fiscalized",
      payments: [{ paymentType: 1, amount: 360 }],
    });
  }
}

// The test seed with the list organisation and its owner.
export function withInvoiceList(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    organisations: [...seed.organisations, organisation],
    users: [...seed.users, user],
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId === LIST_ORGANISATION) {
        seedListRows(store, new Date());
      }
    },
  };
}

// The documents of the organisation: the list rows and the invoices the forms and tills made.
function documents(ctx: HandlerContext): ListRow[] {
  const own = [...ctx.store.collection<ListRow>(LIST_ROWS).values()];
  const made = [...ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).values()].map(
    (f): ListRow => ({
      id: f.id,
      direction: f.direction === "purchase" ? "purchase" : "sales",
      state: (f.state as ListRow["state"]) ?? "draft",
      type: f.type,
      amount: f.amount,
      issuedAt: f.issuedAt,
      transactionType: f.transactionType,
      invoiceType: f.invoiceType ?? 0,
      processingKind: (f.processingKind as ListRow["processingKind"] | undefined) ?? "fiscalization",
      documentNumber: f.documentNumber ?? null,
      buyerTin: f.buyerTin ?? null,
      supplierTin: f.supplierTin ?? null,
      currency: f.currency ?? "RSD",
      efakturaStatus: f.efakturaStatus ?? null,
      fiscalNumber: f.fiscalNumber ?? null,
      fiscalStatus: f.fiscalStatus ?? null,
      dueDate: f.dueDate ?? null,
      payments: f.payments ?? null,
      ...(f.categoryIds ? { categoryIds: f.categoryIds } : {}),
    }),
  );
  return [...own, ...made];
}

const lower = (s: string | null | undefined) => (s ?? "").toLowerCase();
const open = (r: ListRow) => r.paymentStatus === "unpaid" || r.paymentStatus === "partially_paid";

function kindMatches(r: ListRow, kind: string | undefined): boolean {
  switch (kind) {
    case undefined:
    case "all":
      return true;
    case "invoice":
      return r.processingKind !== "fiscalization" && r.type === "invoice" && r.invoiceType === 0;
    case "proforma":
      return r.invoiceType === 1;
    case "credit_note":
      return r.type === "credit_note";
    case "fiscal":
      return r.processingKind === "fiscalization";
    case "einvoice":
      return r.processingKind === "efaktura";
    case "advance":
      return r.invoiceType === 4;
    default:
      return true;
  }
}

function sefMatches(r: ListRow, sef: string | undefined): boolean {
  const s = lower(r.efakturaStatus);
  switch (sef) {
    case undefined:
      return true;
    case "awaiting":
      return ["new", "seen", "renotified"].includes(s);
    case "accepted":
      return s === "approved" || s === "accepted";
    case "not_sent":
      return s === "";
    default:
      return s === sef;
  }
}

interface ListQuery {
  page?: number | undefined;
  pageSize?: number | undefined;
  search?: string | undefined;
  direction?: string | undefined;
  documentKind?: string | undefined;
  states?: string[] | undefined;
  paymentStatus?: string | undefined;
  sefStatus?: string | undefined;
  issuedFrom?: string | undefined;
  issuedTo?: string | undefined;
  categoryIds?: string[] | undefined;
  sortBy?: string | undefined;
  sortOrder?: string | undefined;
}

function filtered(ctx: HandlerContext, q: ListQuery): ListRow[] {
  const term = lower(q.search).trim();
  const today = ctx.clock.now().toISOString().slice(0, 10);
  const rows = documents(ctx).filter(
    (r) =>
      (!q.direction || r.direction === q.direction) &&
      kindMatches(r, q.documentKind) &&
      (!q.states || q.states.length === 0 || q.states.includes(r.state)) &&
      (!q.paymentStatus ||
        (q.paymentStatus === "open" ? open(r) : q.paymentStatus === "overdue" ? open(r) && (r.dueDate ?? r.issuedAt).slice(0, 10) < today : r.paymentStatus === q.paymentStatus)) &&
      sefMatches(r, q.sefStatus) &&
      (!q.issuedFrom || r.issuedAt.slice(0, 10) >= q.issuedFrom) &&
      (!q.issuedTo || r.issuedAt.slice(0, 10) <= q.issuedTo) &&
      (!q.categoryIds || q.categoryIds.length === 0 || q.categoryIds.some((c) => r.categoryIds?.includes(c))) &&
      (term === "" || [r.documentNumber, r.fiscalNumber, r.buyerName, r.buyerTin, r.supplierName].some((v) => lower(v).includes(term))),
  );
  const by = q.sortBy ?? "issuedAt";
  const sign = (q.sortOrder ?? "desc") === "asc" ? 1 : -1;
  const key = (r: ListRow): string | number => (by === "amount" ? Number(r.amount) : by === "type" ? r.invoiceType : by === "transactionType" ? r.transactionType : by === "direction" ? r.direction : r.issuedAt);
  return rows.sort((a, b) => (key(a) < key(b) ? -sign : key(a) > key(b) ? sign : a.id.localeCompare(b.id)));
}

function listItem(ctx: HandlerContext, r: ListRow) {
  return {
    id: r.id,
    direction: r.direction,
    state: r.state,
    type: r.type,
    amount: r.amount,
    userId: "user-list",
    userName: "Lidija Spisak",
    issuedAt: r.issuedAt,
    createdAt: r.issuedAt,
    updatedAt: r.issuedAt,
    transactionType: r.transactionType,
    invoiceType: r.invoiceType,
    processingKind: r.processingKind,
    recordKind: "invoice" as const,
    currency: r.currency ?? "RSD",
    documentNumber: r.documentNumber ?? null,
    buyerName: r.buyerName ?? null,
    buyerTin: r.buyerTin ?? null,
    supplierName: r.supplierName ?? null,
    supplierTin: r.supplierTin ?? null,
    efakturaStatus: r.efakturaStatus ?? null,
    sefInvoiceId: r.sefInvoiceId ?? null,
    fiscalNumber: r.fiscalNumber ?? null,
    fiscalStatus: r.fiscalStatus ?? null,
    payments: r.payments ?? null,
    categories: termRefs(ctx, r.categoryIds ?? []),
    ...(r.paymentStatus ? { paymentStatus: r.paymentStatus, dueDate: r.dueDate ?? null, paidAmount: r.paidAmount ?? "0.00" } : {}),
  };
}

const sum = (rows: ListRow[], direction: string) => rows.filter((r) => r.direction === direction && r.state !== "draft").reduce((s, r) => s + Number(r.amount), 0).toFixed(2);

export function listInvoices(input: ListQuery | undefined, ctx: HandlerContext) {
  const q = input ?? {};
  const rows = filtered(ctx, q);
  const page = Number(q.page ?? 1);
  const size = Number(q.pageSize ?? 20);
  return {
    data: rows.slice((page - 1) * size, page * size).map((r) => listItem(ctx, r)),
    total: rows.length,
    page,
    pageSize: size,
    sums: { sales: sum(rows, "sales"), purchase: sum(rows, "purchase") },
  };
}

// The partner page's and the statement screen's own readings stay with their handlers: the first
// names a partner, the second asks for open invoices without a page.
export function invoiceListRoute(partnerList: (input: never, ctx: HandlerContext) => unknown, statementSearch: ((input: never, ctx: HandlerContext) => unknown) | undefined) {
  return (input: (ListQuery & { partnerId?: string | undefined }) | undefined, ctx: HandlerContext) => {
    if (input?.partnerId) {
      return partnerList(input as never, ctx);
    }
    if (statementSearch && input?.paymentStatus === "open" && input.page === undefined) {
      return statementSearch(input as never, ctx);
    }
    return listInvoices(input, ctx);
  };
}

// ---- Stored PDFs ---------------------------------------------------------------------------------

// The other loopback name of the double's host: a signed address on an origin that is not the API's.
function filesOrigin(ctx: HandlerContext): string {
  const host = ctx.headers.host ?? "127.0.0.1";
  const [name, port] = host.startsWith("[") ? [host.slice(0, host.indexOf("]") + 1), host.slice(host.indexOf("]") + 2)] : (host.split(":") as [string, string | undefined]);
  const other = name === "localhost" ? "127.0.0.1" : "localhost";
  return `http://${other}${port ? `:${port}` : ""}`;
}

export function getInvoicePdf(input: { id: string }, ctx: HandlerContext) {
  const row = documents(ctx).find((r) => r.id === input.id) ?? ctx.refuse("Invoice not found", 404);
  if (row.state === "draft") {
    ctx.refuse("Drafts have no PDF");
  }
  const number = row.documentNumber ?? row.fiscalNumber ?? row.id;
  const filename = `Faktura ${number.replace(/[\\/:*?"<>|]/g, "-")}.pdf`;
  const bytes = minimalPdf(`Faktura ${number}`);
  return { fileId: `file-${row.id}`, filename, url: `${filesOrigin(ctx)}${shelveFile(row.id, bytes, filename)}`, expiresIn: 300, sizeBytes: bytes.length, rendered: false };
}

export const invoiceListHandlers: Handlers<Groups> = {
  pos: {
    getInvoiceListSummary: (input, ctx) => {
      const rows = documents(ctx).filter((r) => !input?.direction || r.direction === input.direction);
      const since = ctx.clock.nowMs() - 30 * 86_400_000;
      return {
        counts: {
          all: rows.length,
          invoice: rows.filter((r) => kindMatches(r, "invoice")).length,
          fiscal: rows.filter((r) => kindMatches(r, "fiscal")).length,
          drafts: rows.filter((r) => r.state === "draft").length,
        },
        last30Days: { amount: Number(rows.filter((r) => r.state !== "draft" && Date.parse(r.issuedAt) >= since).reduce((s, r) => s + Number(r.amount), 0).toFixed(2)) },
      };
    },
    acceptPurchaseInvoices: (input, ctx) => {
      const own = ctx.store.collection<ListRow>(LIST_ROWS);
      const all = documents(ctx);
      const queued: { id: string; jobId: string }[] = [];
      const skipped: { id: string; reason: "not_found" | "not_purchase" | "no_sef_id" | "not_decidable" | "enqueue_failed" }[] = [];
      for (const id of input.ids) {
        const row = all.find((r) => r.id === id);
        if (!row) {
          skipped.push({ id, reason: "not_found" });
        } else if (row.direction !== "purchase") {
          skipped.push({ id, reason: "not_purchase" });
        } else if (!row.sefInvoiceId) {
          skipped.push({ id, reason: "no_sef_id" });
        } else if (!["new", "seen", "renotified"].includes(lower(row.efakturaStatus))) {
          skipped.push({ id, reason: "not_decidable" });
        } else {
          const jobId = ctx.jobs.add({ queue: "sef-accept", organisationId: ctx.organisation?.id ?? "", durationMs: SEF_ACCEPT_MS, output: { success: true, message: "Invoice accepted in SEF", entity: { type: "invoice", id } } });
          if (own.has(id)) {
            own.set(id, { ...row, efakturaStatus: "Approved" });
          }
          queued.push({ id, jobId });
        }
      }
      return { queued, skipped };
    },
  },
  documents: {
    getInvoicePdf: (input, ctx) => getInvoicePdf(input, ctx),
  },
};

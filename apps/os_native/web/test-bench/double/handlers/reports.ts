// Reports on the double: the daily chart by invoice type, the dashboard summary, the periodic report
// and the cashiers, all over the organisation's fiscalized documents. The dashboard organisation holds
// receipts of the last 60 days and a summary with items that need attention; its events-only sibling
// holds nothing of sales.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Seed, SeedOrganisation, SeedUser } from "../seeds";
import type { Row, Store } from "../state";
import { FISCAL_INVOICES, type FiscalInvoice } from "./fiscal";
import { LIST_ROWS, type ListRow } from "./invoiceList";

type Groups = NonNullable<(typeof contract)["_types"]>;

export const DASHBOARD_ORGANISATION = "org-dashboard";
export const DASHBOARD_EVENTS_ORGANISATION = "org-dashboard-events";
export const DASHBOARD_TOKEN = "test-dashboard-token";
export const DASHBOARD_EVENTS_TOKEN = "test-dashboard-events-token";
// The summary's fixed parts a test may read; the rest is counted from the documents.
const SUMMARY = "dashboardSummaryFixture";
const CASHIERS = "reportCashiers";

const ALL = ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] as const;
const organisations: SeedOrganisation[] = [
  { id: DASHBOARD_ORGANISATION, name: "Pregled Prodaje d.o.o.", pib: "107777750", features: ALL },
  { id: DASHBOARD_EVENTS_ORGANISATION, name: "Samo Događaji d.o.o.", pib: "107777751", features: ["platform", "events"] },
];
const users: SeedUser[] = [
  { id: "user-dashboard", name: "Dara Pregled", email: "dashboard@test.torvik.local", token: DASHBOARD_TOKEN, role: "owner", organisationId: DASHBOARD_ORGANISATION },
  { id: "user-dashboard-events", name: "Đorđe Događaj", email: "dashboard-events@test.torvik.local", token: DASHBOARD_EVENTS_TOKEN, role: "owner", organisationId: DASHBOARD_EVENTS_ORGANISATION },
];

interface Doc {
  id: string;
  day: string;
  amount: number;
  invoiceType: number;
  transactionType: number;
  cashierTin: string | null;
  payments: { paymentType: number; amount: number }[];
}

const fiscalized = (status: string | null | undefined) => ["fiscalized", "success"].includes((status ?? "").toLowerCase());

function docs(store: Store): Doc[] {
  const listed = [...store.collection<ListRow>(LIST_ROWS).values()]
    .filter((r) => r.processingKind === "fiscalization" && fiscalized(r.fiscalStatus))
    .map((r) => ({ id: r.id, day: r.issuedAt.slice(0, 10), amount: Number(r.amount), invoiceType: r.invoiceType, transactionType: r.transactionType, cashierTin: (r as { cashierTin?: string }).cashierTin ?? null, payments: r.payments ?? [] }));
  const made = [...store.collection<FiscalInvoice>(FISCAL_INVOICES).values()]
    .filter((f) => fiscalized(f.fiscalStatus))
    .map((f) => ({ id: f.id, day: f.issuedAt.slice(0, 10), amount: Number(f.amount), invoiceType: f.invoiceType ?? 0, transactionType: f.transactionType, cashierTin: f.cashierTin ?? null, payments: f.payments ?? [] }));
  return [...listed, ...made];
}

const dayOf = (value: unknown): string => (value instanceof Date ? value.toISOString() : String(value)).slice(0, 10);
const round2 = (n: number) => Math.round(n * 100) / 100;
// Receipts here carry the general rate only.
const VAT_RATE = 20;

function inPeriod(ctx: HandlerContext, from: unknown, to: unknown, types?: readonly number[]): Doc[] {
  const f = dayOf(from);
  const t = dayOf(to);
  return docs(ctx.store).filter((d) => d.day >= f && d.day <= t && (!types || types.length === 0 || types.includes(d.invoiceType)));
}

export const reportHandlers: Handlers<Groups> = {
  pos: {
    getInvoiceReportChart: (input, ctx) => {
      const totals = new Map<string, number>();
      const types: number[] = [];
      for (const d of inPeriod(ctx, input.dateFrom, input.dateTo, input.invoiceTypes).sort((a, b) => a.day.localeCompare(b.day) || a.invoiceType - b.invoiceType)) {
        const key = `${d.day}|${d.invoiceType}`;
        totals.set(key, (totals.get(key) ?? 0) + (d.transactionType === 1 ? -d.amount : d.amount));
        if (!types.includes(d.invoiceType)) types.push(d.invoiceType);
      }
      const series = [...totals].map(([key, total]) => {
        const [date, type] = key.split("|");
        return { date: date!, invoiceType: Number(type), total: round2(total) };
      });
      return { series, invoiceTypes: types };
    },
    getDashboardSummary: (_input, ctx) => {
      const fixed = ctx.store.collection(SUMMARY).get("summary") as Row | undefined;
      const rows = [...ctx.store.collection<ListRow>(LIST_ROWS).values()];
      const open = rows.filter((r) => r.direction === "sales" && r.state === "final" && (r.paymentStatus === "unpaid" || r.paymentStatus === "partially_paid"));
      const today = ctx.clock.now().toISOString().slice(0, 10);
      const overdue = open.filter((r) => r.dueDate && r.dueDate.slice(0, 10) < today);
      const oldest = overdue.reduce<number | null>((max, r) => Math.max(max ?? 0, Math.floor((Date.parse(today) - Date.parse(r.dueDate!.slice(0, 10))) / 86_400_000)), null);
      const since = new Date(ctx.clock.nowMs() - 30 * 86_400_000).toISOString();
      const issued = rows.filter((r) => r.direction === "sales" && r.state === "final");
      const unsent = rows.filter((r) => r.direction === "sales" && r.processingKind === "efaktura" && r.state === "final" && !r.efakturaStatus);
      const rejected = rows.filter((r) => r.direction === "sales" && (r.efakturaStatus ?? "").toLowerCase() === "rejected");
      return {
        receivables: { openAmount: round2(open.reduce((s, r) => s + Number(r.amount) - Number(r.paidAmount ?? 0), 0)), openCount: open.length, overdueCount: overdue.length, oldestOverdueDays: oldest },
        issued: { total: issued.length, last30Days: issued.filter((r) => r.issuedAt >= since).length },
        sefUnsent: { count: unsent.length, documentNumbers: unsent.map((r) => r.documentNumber ?? r.id), firstInvoiceId: unsent[0]?.id ?? null, lastError: null },
        sefRejected: { count: rejected.length, latest: rejected[0] ? { invoiceId: rejected[0].id, documentNumber: rejected[0].documentNumber ?? null, comment: (fixed?.rejectComment as string | undefined) ?? null } : null },
        fiscalCertificate: (fixed?.fiscalCertificate as { validTo: string; daysLeft: number } | undefined) ?? null,
        sefStatusCheck: (fixed?.sefStatusCheck as { checkedAt: string | null; error: string | null } | undefined) ?? null,
      } as never;
    },
    getPeriodicReport: (input, ctx) => {
      const chosen = inPeriod(ctx, input.dateFrom, input.dateTo, input.invoiceTypes).filter((d) => !input.cashierTins || input.cashierTins.length === 0 || (d.cashierTin !== null && input.cashierTins.includes(d.cashierTin)));
      const sales = chosen.filter((d) => d.transactionType !== 1);
      const refunds = chosen.filter((d) => d.transactionType === 1);
      const sum = (list: Doc[]) => round2(list.reduce((s, d) => s + d.amount, 0));
      const gross = round2(sum(sales) - sum(refunds));
      const net = round2(gross / (1 + VAT_RATE / 100));
      const byDay = new Map<string, { date: string; invoiceCount: number; total: number }>();
      const byPayment = new Map<number, number>();
      for (const d of chosen) {
        const sign = d.transactionType === 1 ? -1 : 1;
        const day = byDay.get(d.day) ?? { date: d.day, invoiceCount: 0, total: 0 };
        day.invoiceCount += 1;
        day.total = round2(day.total + sign * d.amount);
        byDay.set(d.day, day);
        for (const p of d.payments) byPayment.set(p.paymentType, round2((byPayment.get(p.paymentType) ?? 0) + sign * p.amount));
      }
      return {
        totals: { invoiceCount: chosen.length, grossTotal: gross, netTotal: net, vatTotal: round2(gross - net), saleCount: sales.length, refundCount: refunds.length, salesTotal: sum(sales), refundTotal: sum(refunds) },
        byDay: [...byDay.values()].sort((a, b) => a.date.localeCompare(b.date)),
        byPaymentMethod: [...byPayment].sort((a, b) => a[0] - b[0]).map(([paymentType, total]) => ({ paymentType, total })),
        soldProducts: input.options.printSoldProducts ? [{ itemName: "Kafa espreso", quantity: sales.length, total: sum(sales) }] : [],
        vatGroups: input.options.groupVatReport ? [{ rate: VAT_RATE, net, vat: round2(gross - net), gross }] : [],
      };
    },
    listCashiers: (_input, ctx) => [...ctx.store.collection<Row & { cashierTin: string | null; name: string | null }>(CASHIERS).values()].map((c) => ({ userId: c.id, cashierTin: c.cashierTin, name: c.name })),
  },
};

function seedDashboard(store: Store, now: Date): void {
  const rows = store.collection<ListRow>(LIST_ROWS);
  const at = (daysAgo: number, hour = 10) => new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - daysAgo, hour)).toISOString();
  for (let i = 0; i < 60; i += 1) {
    rows.set(`dash-rcpt-${i}`, {
      id: `dash-rcpt-${i}`,
      direction: "sales",
      state: "final",
      type: "receipt",
      amount: (1500 + (i % 7) * 250).toFixed(2),
      issuedAt: at(i),
      transactionType: 0,
      invoiceType: i % 5 === 0 ? 4 : 0,
      processingKind: "fiscalization",
      fiscalNumber: `DASH1234-DASH1234-${i + 1}`,
      fiscalStatus: "fiscalized",
      payments: [{ paymentType: i % 2 ? 1 : 2, amount: 1500 + (i % 7) * 250 }],
      cashierTin: i % 2 ? "0101990710001" : "0202985715002",
    } as ListRow);
  }
  rows.set("dash-refund-1", { id: "dash-refund-1", direction: "sales", state: "final", type: "receipt", amount: "500.00", issuedAt: at(1, 12), transactionType: 1, invoiceType: 0, processingKind: "fiscalization", fiscalNumber: "DASH1234-DASH1234-99", fiscalStatus: "fiscalized", payments: [{ paymentType: 1, amount: 500 }] } as ListRow);
  rows.set("dash-inv-1", { id: "dash-inv-1", direction: "sales", state: "final", type: "invoice", amount: "24000.00", issuedAt: at(3), transactionType: 0, invoiceType: 0, processingKind: "efaktura", documentNumber: "F-101/2026", buyerName: "Alfa d.o.o.", buyerTin: "101234569", efakturaStatus: null, dueDate: at(-10).slice(0, 10), paymentStatus: "unpaid", paidAmount: "0.00" });
  rows.set("dash-inv-2", { id: "dash-inv-2", direction: "sales", state: "final", type: "invoice", amount: "1250000.00", issuedAt: at(20), transactionType: 0, invoiceType: 0, processingKind: "efaktura", documentNumber: "F-087/2026", buyerName: "Beta Trade", buyerTin: "105550123", efakturaStatus: "Rejected", dueDate: at(5).slice(0, 10), paymentStatus: "unpaid", paidAmount: "0.00" });
  store.collection(SUMMARY).set("summary", {
    id: "summary",
    rejectComment: "Pogrešan PIB kupca",
    fiscalCertificate: { validTo: at(-20), daysLeft: 20 },
    sefStatusCheck: { checkedAt: new Date(now.getTime() - 3 * 3_600_000).toISOString(), error: null },
  });
  const cashiers = store.collection<Row & { cashierTin: string | null; name: string | null }>(CASHIERS);
  cashiers.set("user-dashboard", { id: "user-dashboard", cashierTin: "0101990710001", name: "Dara Pregled" });
  cashiers.set("user-cashier-2", { id: "user-cashier-2", cashierTin: "0202985715002", name: null });
  cashiers.set("user-no-tin", { id: "user-no-tin", cashierTin: null, name: "Bez JMBG" });
}

export function withReports(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    organisations: [...seed.organisations, ...organisations],
    users: [...seed.users, ...users],
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId === DASHBOARD_ORGANISATION) {
        seedDashboard(store, new Date());
      }
    },
  };
}

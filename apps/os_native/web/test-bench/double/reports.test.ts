// The double's reports through the real client: the chart by day and type, the summary's items, the
// periodic report's totals with a refund, the cashier filter, and the cashiers with and without a TIN.
import { describe, expect, it } from "vitest";

import { DASHBOARD_EVENTS_TOKEN, DASHBOARD_TOKEN } from "./handlers/reports";
import { doubleForTests, programClient } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;
const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
const options = { printByDays: true, amountsByPaymentMethod: true, printSoldProducts: false, splitByDate: false, splitByPaymentMethod: false, groupVatReport: true };

describe("the reports in the double", () => {
  const bench = doubleForTests();
  const pos = (token = DASHBOARD_TOKEN) => (programClient(bench.origin, token) as unknown as { pos: Procs }).pos;

  it("charts the fiscalized receipts by day and invoice type, refunds taken off", async () => {
    const chart = (await pos().getInvoiceReportChart!({ dateFrom: day(-1), dateTo: day(-1) })) as { series: { date: string; invoiceType: number; total: number }[]; invoiceTypes: number[] };
    expect(chart.invoiceTypes).toEqual([0]);
    expect(chart.series).toEqual([{ date: day(-1), invoiceType: 0, total: 1750 - 500 }]);
    const none = (await pos(DASHBOARD_EVENTS_TOKEN).getInvoiceReportChart!({ dateFrom: day(-30), dateTo: day(0) })) as { series: unknown[] };
    expect(none.series).toEqual([]);
  });

  it("summarises receivables and the items that need attention", async () => {
    const s = (await pos().getDashboardSummary!()) as Record<string, Record<string, unknown>>;
    expect(s.receivables).toMatchObject({ openAmount: 1_274_000, openCount: 2, overdueCount: 1, oldestOverdueDays: 5 });
    expect(s.sefUnsent).toMatchObject({ count: 1, documentNumbers: ["F-101/2026"], firstInvoiceId: "dash-inv-1" });
    expect(s.sefRejected).toMatchObject({ count: 1, latest: { invoiceId: "dash-inv-2", documentNumber: "F-087/2026", comment: "Pogrešan PIB kupca" } });
    expect(s.fiscalCertificate).toMatchObject({ daysLeft: 20 });
  });

  it("totals a period with its refund and filters by cashier and type", async () => {
    const all = (await pos().getPeriodicReport!({ dateFrom: day(-1), dateTo: day(0), invoiceTypes: [], options })) as { totals: Record<string, number>; vatGroups: unknown[] };
    expect(all.totals).toMatchObject({ invoiceCount: 3, saleCount: 2, refundCount: 1, refundTotal: 500 });
    expect(all.totals.grossTotal).toBe(all.totals.salesTotal! - 500);
    expect(all.vatGroups).toHaveLength(1);
    const one = (await pos().getPeriodicReport!({ dateFrom: day(-59), dateTo: day(0), invoiceTypes: [4], cashierTins: ["0202985715002"], options })) as { totals: Record<string, number> };
    expect(one.totals.invoiceCount).toBe(6);
  });

  it("lists the cashiers, with and without a TIN", async () => {
    expect(await pos().listCashiers!({})).toEqual([
      { userId: "user-dashboard", cashierTin: "0101990710001", name: "Dara Pregled" },
      { userId: "user-cashier-2", cashierTin: "0202985715002", name: null },
      { userId: "user-no-tin", cashierTin: null, name: "Bez JMBG" },
    ]);
  });
});

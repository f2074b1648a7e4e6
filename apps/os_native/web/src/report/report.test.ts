import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { chartRows, defaultOptions, defaultPeriod, periodicRequest, reportDocument, reportFileName, totalRows, type ReportAnswer } from "./report";

describe("default period", () => {
  // In Belgrade, ahead of UTC, 00:30 on the 1st is still the last day of the month before in UTC.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/Belgrade";
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  it.each([
    [[2026, 2, 1, 0, 30], { from: "2026-03-01", to: "2026-03-31" }],
    [[2024, 1, 15, 12, 0], { from: "2024-02-01", to: "2024-02-29" }],
    [[2026, 11, 31, 23, 59], { from: "2026-12-01", to: "2026-12-31" }],
  ] as const)("local time %o gives %o", ([y, m, d, h, min], period) => {
    expect(defaultPeriod(new Date(y, m, d, h, min))).toEqual(period);
  });

  it("holds in Belgrade at 00:30 on the 1st", () => {
    expect(new Date(2026, 2, 1, 0, 30).getTimezoneOffset()).toBe(-60);
    expect(new Date(2026, 2, 1, 0, 30).toISOString().slice(0, 10)).toBe("2026-02-28");
  });
});

describe("chart rows", () => {
  it("keeps the order the dates first occur in and counts a missing type as 0", () => {
    const rows = chartRows({
      series: [
        { date: "2026-03-02", invoiceType: 0, total: 100 },
        { date: "2026-03-01", invoiceType: 4, total: 50 },
        { date: "2026-03-02", invoiceType: 4, total: 25 },
        { date: "2026-03-01", invoiceType: 0, total: 10 },
      ],
      invoiceTypes: [0, 4],
    });
    expect(rows).toEqual([
      { date: "2026-03-02", t0: 100, t4: 25 },
      { date: "2026-03-01", t0: 10, t4: 50 },
    ]);
    expect(chartRows({ series: [{ date: "2026-03-05", invoiceType: 0, total: 7 }], invoiceTypes: [0, 4] })).toEqual([{ date: "2026-03-05", t0: 7, t4: 0 }]);
    expect(chartRows(undefined)).toEqual([]);
  });
});

describe("periodic request", () => {
  const period = { from: "2026-03-01", to: "2026-03-31" };
  it("leaves cashierTins out when none is chosen and sends [] for all invoice types", () => {
    const req = periodicRequest(period, [], [], defaultOptions());
    expect(req).toEqual({ dateFrom: "2026-03-01", dateTo: "2026-03-31", invoiceTypes: [], options: { printByDays: true, amountsByPaymentMethod: true, printSoldProducts: false, splitByDate: false, splitByPaymentMethod: false, groupVatReport: false } });
    expect("cashierTins" in req).toBe(false);
    expect(periodicRequest(period, [0, 4], ["0101990710001"], defaultOptions())).toMatchObject({ invoiceTypes: [0, 4], cashierTins: ["0101990710001"] });
  });
});

const report = (refundCount: number): ReportAnswer => ({
  totals: { invoiceCount: 3, grossTotal: 1500, netTotal: 1250, vatTotal: 250, saleCount: 3 - refundCount, refundCount, salesTotal: 2000, refundTotal: 500 },
  byDay: [{ date: "2026-03-01", invoiceCount: 3, total: 1500 }],
  byPaymentMethod: [{ paymentType: 1, total: 1500 }, { paymentType: 9, total: 0 }],
  soldProducts: [{ itemName: "Kafa", quantity: 3, total: 1500 }],
  vatGroups: [{ rate: 20, net: 1250, vat: 250, gross: 1500 }],
});

describe("totals and the document", () => {
  const t = (k: string) => k;
  it.each([
    [0, ["invoiceCount", "grossTotal", "net", "vat"]],
    [1, ["invoiceCount", "salesTotal", "refundTotal", "grossTotal", "net", "vat"]],
  ])("refundCount %i gives the rows %o", (refunds, keys) => {
    const rows = totalRows(report(refunds), "−");
    expect(rows.map((r) => r.key)).toEqual(keys);
    if (refunds) expect(rows[2]!.value).toMatch(/^−500[.,]00$/);
  });

  it("with all options off holds only the totals", () => {
    const none = { printByDays: false, amountsByPaymentMethod: false, printSoldProducts: false, splitByDate: true, splitByPaymentMethod: true, groupVatReport: false };
    const doc = reportDocument(report(0), none, { from: "2026-03-01", to: "2026-03-31" }, { t, paymentType: String });
    expect(doc.title).toBe("periodicReport");
    expect(doc.subtitle).toBe("period: 2026-03-01 – 2026-03-31");
    expect(doc.blocks.map((b) => b.type)).toEqual(["heading", "table"]);
  });

  it("puts the asked sections in order with a spacer before each, and labels payment types", () => {
    const all = { printByDays: true, amountsByPaymentMethod: true, printSoldProducts: true, splitByDate: false, splitByPaymentMethod: false, groupVatReport: true };
    const doc = reportDocument(report(1), all, { from: "2026-03-01", to: "2026-03-31" }, { t, paymentType: (n) => (n === 1 ? "Cash" : String(n)) });
    const headings = doc.blocks.filter((b) => b.type === "heading").map((b) => (b as { text: string }).text);
    expect(headings).toEqual(["totals", "byDay", "byPaymentMethod", "soldProducts", "vatGroups"]);
    expect(doc.blocks.filter((b) => b.type === "spacer")).toHaveLength(4);
    const tables = doc.blocks.filter((b) => b.type === "table") as { headers: string[]; rows: string[][] }[];
    expect(tables[0]!.rows.map((r) => r[0])).toEqual(["invoiceCount", "salesTotal", "refundTotal", "grossTotal", "net", "vat"]);
    expect(tables[0]!.rows[2]![1]).toMatch(/^-500/);
    expect(tables[2]!.rows.map((r) => r[0])).toEqual(["Cash", "9"]);
    expect(tables[4]!.headers).toEqual(["rate", "net", "vat", "gross"]);
    expect(tables[4]!.rows[0]![0]).toBe("20.00%");
  });

  it("names the file by the period, dates keeping digits and hyphens only", () => {
    expect(reportFileName({ from: "2026-03-01", to: "2026-03-31" })).toBe("periodic-report-2026-03-01-2026-03-31.pdf");
    expect(reportFileName({ from: "2026/03/01", to: "../2026-03-31" })).toBe("periodic-report-20260301-2026-03-31.pdf");
  });
});

import { describe, expect, it } from "vitest";

import { acceptBarcode } from "./barcode";
import { attentionItems, chartDays, dashboardModules, dateWindow, doubleWindow, formatAmount, greetingKey, invoiceBadge, previousWindow, relativeTime, revenueOf, sefCheckState, trendOf, trendText, type DashboardSummaryView } from "./metrics";

const NOW = new Date("2026-03-31T23:30:00Z");

describe("date windows", () => {
  it("takes the UTC calendar date and counts the days inclusively", () => {
    expect(dateWindow(30, NOW)).toEqual({ from: "2026-03-02", to: "2026-03-31" });
    expect(dateWindow(7, new Date("2026-03-01T00:10:00+01:00"))).toEqual({ from: "2026-02-22", to: "2026-02-28" });
    expect(previousWindow({ from: "2026-03-02", to: "2026-03-31" })).toEqual({ from: "2026-01-31", to: "2026-03-01" });
    expect(doubleWindow(7, NOW)).toEqual({ from: "2026-03-18", to: "2026-03-31" });
  });

  it("sums the revenue of the window and of the one before", () => {
    const series = [
      { date: "2026-03-31", invoiceType: 0, total: 100 },
      { date: "2026-03-02", invoiceType: 4, total: 50 },
      { date: "2026-03-01", invoiceType: 0, total: 30 },
      { date: "2026-01-30", invoiceType: 0, total: 999 },
    ];
    expect(revenueOf(series, NOW)).toEqual({ revenue: 150, previous: 30 });
  });
});

describe("trend", () => {
  it.each([
    [0, 0, "flat", "0%"],
    [500, 0, "up", "+100.0%"],
    [1000.4, 1000, "flat", "0%"],
    [1000.6, 1000, "up", "+0.1%"],
    [750, 1000, "down", "−25.0%"],
    [1234, 1000, "up", "+23.4%"],
  ])("revenue %d against %d is %s %s", (revenue, previous, direction, text) => {
    const trend = trendOf(revenue, previous);
    expect(trend.direction).toBe(direction);
    expect(trendText(trend)).toBe(text);
  });
});

describe("amounts", () => {
  it.each([
    [1_234_567.89, "1,23", "M RSD"],
    [-2_500_000, "-2,50", "M RSD"],
    [1_000_000, "1,00", "M RSD"],
    [999_999.99, "999.999,99", "RSD"],
    [0, "0,00", "RSD"],
  ])("%d shows as %s %s", (value, text, unit) => {
    expect(formatAmount(value, "M RSD")).toEqual({ value: text, unit });
  });
});

describe("SEF check", () => {
  const minutes = (m: number) => new Date(NOW.getTime() - m * 60_000);
  it.each([
    ["2 h + 1 min old", { checkedAt: minutes(121), error: null }, "stale"],
    ["2 h − 1 min old", { checkedAt: minutes(119), error: null }, "fresh"],
    ["no time but an error", { checkedAt: null, error: "SEF down" }, "stale"],
    ["no time, no error", { checkedAt: null, error: null }, "pending"],
    ["an unreadable time", { checkedAt: "not a time" }, "none"],
    ["no check", null, "none"],
  ])("%s is %s", (_n, check, state) => {
    expect(sefCheckState(check, NOW).state).toBe(state);
  });
});

describe("attention items", () => {
  const quiet: DashboardSummaryView = { sefUnsent: { count: 0, documentNumbers: [] }, sefRejected: { count: 0, latest: null }, fiscalCertificate: null, sefStatusCheck: null };
  it.each([
    [31, null],
    [30, "info"],
    [0, "info"],
    [-1, "bad"],
  ])("a certificate with %i days left gives %s", (daysLeft, tone) => {
    const items = attentionItems({ ...quiet, fiscalCertificate: { validTo: "2026-04-30T00:00:00Z", daysLeft } }, NOW);
    expect(items.map((i) => i.tone)).toEqual(tone ? [tone] : []);
    if (tone === "bad") expect(items[0]!.titleKey).toBe("alertCertExpiredTitle");
  });

  it("lists stale check, unsent and rejected in order with their links", () => {
    const items = attentionItems(
      {
        sefStatusCheck: { checkedAt: new Date(NOW.getTime() - 3 * 3_600_000), error: null },
        sefUnsent: { count: 2, documentNumbers: ["F-1", "F-2"], firstInvoiceId: "inv-1", lastError: null },
        sefRejected: { count: 1, latest: { invoiceId: "inv-9", documentNumber: "F-9", comment: null } },
        fiscalCertificate: null,
      },
      NOW,
    );
    expect(items.map((i) => i.key)).toEqual(["sef-check", "sef-unsent", "sef-rejected"]);
    expect(items[1]).toMatchObject({ description: { key: "alertSefUnsentNumbers", values: { numbers: "F-1, F-2" } }, search: { direction: "sales", invoice: "inv-1" } });
    expect(items[2]).toMatchObject({ titleKey: "alertSefRejectedTitle", titleValues: { number: "F-9" }, description: { key: "alertSefRejectedNoReason" } });
  });
});

describe("greeting", () => {
  it.each([
    ["11:59", "greetingMorning"],
    ["12:00", "greetingDay"],
    ["17:59", "greetingDay"],
    ["18:00", "greetingEvening"],
  ])("at %s it is %s", (time, key) => {
    const [h, m] = time.split(":").map(Number);
    expect(greetingKey(new Date(2026, 2, 31, h, m))).toBe(key);
  });
});

describe("relative time", () => {
  it.each([
    [0.5, "just now"],
    [5, "5 min. ago"],
    [125, "2 hr. ago"],
  ])("%d minutes ago reads %s", (m, text) => {
    expect(relativeTime(new Date(NOW.getTime() - m * 60_000), NOW, "en", "just now")).toBe(text);
  });
  it("never counts a moment in the future as ago", () => {
    expect(relativeTime(new Date(NOW.getTime() + 60_000), NOW, "en", "just now")).toBe("just now");
  });
});

describe("chart days", () => {
  it("draws every day of the window, a missing type as 0", () => {
    const rows = chartDays(
      [
        { date: "2026-03-30", invoiceType: 0, total: 10 },
        { date: "2026-03-31", invoiceType: 4, total: 5 },
        { date: "2026-03-20", invoiceType: 0, total: 99 },
      ],
      [0, 4],
      { from: "2026-03-29", to: "2026-03-31" },
    );
    expect(rows).toEqual([
      { date: "2026-03-29", t0: 0, t4: 0 },
      { date: "2026-03-30", t0: 10, t4: 0 },
      { date: "2026-03-31", t0: 0, t4: 5 },
    ]);
  });
});

describe("modules", () => {
  it.each([
    [{ state: "loading" } as const, { loading: true, pos: false, events: false }],
    [{ state: "unknown" } as const, { loading: false, pos: true, events: true }],
    [{ state: "known", keys: ["platform", "events"] } as const, { loading: false, pos: false, events: true }],
    [{ state: "known", keys: ["pos"] } as const, { loading: false, pos: true, events: false }],
  ])("%o", (keys, modules) => {
    expect(dashboardModules(keys as never)).toEqual(modules);
  });
});

describe("invoice badge", () => {
  it.each([
    [{ processingKind: "fiscalization", fiscalStatus: "fiscalized" }, "invoices.badgeFiscal", "ok"],
    [{ processingKind: "fiscalization", fiscalStatus: "pending" }, "invoices.badgeFiscalPending", "warn"],
    [{ recordKind: "fiscal_operation", fiscalStatus: "error" }, "invoices.badgeFiscal", "bad"],
    [{ processingKind: "basic" }, undefined, "neu"],
  ])("%o", (row, key, tone) => {
    const b = invoiceBadge(row);
    expect([b.key, b.tone]).toEqual([key, tone]);
  });
});

describe("typed barcode", () => {
  it.each([
    ["1234567", null],
    ["12345678", "12345678"],
    [" 8600 0000 0001 1 ", "8600000000011"],
    ["12345678901234", "12345678901234"],
    ["123456789012345", null],
    ["", null],
  ])("%j gives %j", (raw, code) => {
    expect(acceptBarcode(raw)).toBe(code);
  });
});

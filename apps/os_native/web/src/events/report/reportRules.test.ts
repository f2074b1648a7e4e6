import { describe, expect, it } from "vitest";

import type { TicketSalesReport } from "../../contract/events.tickets";
import { averageTicket, chartInput, defaultFilters, reportDocument, reportFileName, reportInput, rowSeat, twoDecimals, type ReportTexts } from "./reportRules";

describe("the report's filters", () => {
  it("defaults on 15 March to the whole month, 00:00 to 23:59, sold tickets only", () => {
    expect(defaultFilters(new Date(2026, 2, 15, 10, 30))).toEqual({ dateFrom: "2026-03-01", timeFrom: "00:00", dateTo: "2026-03-31", timeTo: "23:59", eventId: "", displayIds: [], statusCodes: ["sold"], mine: false });
    expect(defaultFilters(new Date(2028, 1, 10))).toMatchObject({ dateFrom: "2028-02-01", dateTo: "2028-02-29" });
  });

  it.each([
    ["the defaults", {}, "u1", { from: "2026-03-01 00:00", to: "2026-03-31 23:59", statusCodes: ["sold"] }],
    ["an emptied 'to' time sends the date alone", { timeTo: "" }, "u1", { from: "2026-03-01 00:00", to: "2026-03-31", statusCodes: ["sold"] }],
    ["an event, displays, no statuses and my sales", { eventId: "e1", displayIds: ["d1"], statusCodes: [], mine: true }, "u1", { from: "2026-03-01 00:00", to: "2026-03-31 23:59", eventId: "e1", displayIds: ["d1"], soldByUserId: "u1" }],
    ["my sales without a signed-in user", { mine: true }, null, { from: "2026-03-01 00:00", to: "2026-03-31 23:59", statusCodes: ["sold"] }],
  ])("sends %s", (_case, patch, user, expected) => {
    expect(reportInput({ ...defaultFilters(new Date(2026, 2, 15)), ...patch }, user)).toEqual(expected);
  });

  it("asks the chart for the dates only", () => {
    expect(chartInput({ ...defaultFilters(new Date(2026, 2, 15)), timeFrom: "08:00" }, null)).toEqual({ dateFrom: "2026-03-01", dateTo: "2026-03-31", statusCodes: ["sold"] });
  });
});

describe("the report's texts", () => {
  it.each([
    ["2026-03-01 – 2026-03-31", "event-ticket-report-2026-03-15-2026-03-01___2026-03-31.pdf"],
    ["", "event-ticket-report-2026-03-15.pdf"],
    ["Šuma/../../x " + "y".repeat(60), `event-ticket-report-2026-03-15-_uma_______x_${"y".repeat(27)}.pdf`],
  ])("names the PDF of the period %j %s", (label, name) => {
    expect(reportFileName(label, new Date("2026-03-15T23:30:00Z"))).toBe(name);
  });

  it("writes a report without tickets as zero with an average of 0.00", () => {
    expect(twoDecimals(averageTicket("0.00", 0), "en-US")).toBe("0.00");
    expect(twoDecimals(averageTicket("4500.00", 3), "sr-RS")).toBe("1.500,00");
  });

  it.each([
    [{ snapshotSectionTitle: "Parter", seatRow: "A", seatNumber: "3" }, "Parter / A-3"],
    [{ snapshotSectionTitle: null, seatRow: "A", seatNumber: "" }, "A-—"],
    [{ snapshotSectionTitle: null, seatRow: "", seatNumber: "" }, "—"],
  ])("writes the seat %j as %j", (row, text) => {
    expect(rowSeat(row)).toBe(text);
  });

  it("lays the PDF out landscape: summary with breakdown rows, the total line, then the ticket rows", () => {
    const report: TicketSalesReport = {
      periodLabel: "2026-03-01 – 2026-03-31",
      totals: { ticketCount: 2, grandTotal: "3500.00", currency: "RSD" },
      summaryByPayment: [{ paymentTypeName: "Gotovina", count: 2, total: "3500.00", breakdown: [{ quantity: 1, unitPrice: "2000.00", total: "2000.00" }, { quantity: 1, unitPrice: "1500.00", total: "1500.00" }] }],
      rows: [{ id: "t1", contactName: null, unitPrice: "2000.00", totalAmount: "2000.00", currency: "RSD", snapshotEventName: "Hamlet", snapshotDisplayStartTime: new Date(2026, 2, 5, 19, 30), snapshotSectionTitle: "Parter", seatRow: "A", seatNumber: "1", paymentTypeName: "Gotovina", statusLabel: "Sold", statusCode: "sold", soldByUserName: null, issuedAt: new Date(2026, 2, 1, 9, 5) }],
    };
    const texts: ReportTexts = {
      title: "Report",
      period: (l) => `Period: ${l}`,
      summaryByPayment: "Summary by payment method",
      paymentMethod: "Payment method",
      count: "Count",
      total: "Total",
      grandTotal: (t, c, n) => `TOTAL: ${t} ${c} (${n})`,
      ticketDetails: "Ticket details",
      detailHeaders: ["Sold at", "Event", "Show time", "Seat", "Contact", "Payment method", "Amount", "Status", "Sold by"],
      status: (r) => r.statusLabel,
      dash: "—",
    };
    const doc = reportDocument(report, texts);
    expect(doc).toMatchObject({ title: "Report", subtitle: "Period: 2026-03-01 – 2026-03-31", orientation: "landscape" });
    expect(doc.blocks.map((b) => b.type)).toEqual(["heading", "table", "spacer", "paragraph", "spacer", "heading", "table"]);
    expect(doc.blocks[1]).toEqual({
      type: "table",
      headers: ["Payment method", "Count", "Total"],
      rows: [["Gotovina", "2", "3500.00 RSD"], ["    1 × 2000.00 RSD", "", "2000.00 RSD"], ["    1 × 1500.00 RSD", "", "1500.00 RSD"]],
    });
    expect(doc.blocks[3]).toEqual({ type: "paragraph", text: "TOTAL: 3500.00 RSD (2)" });
    expect(doc.blocks[6]).toMatchObject({ rows: [["01/03/2026 09:05", "Hamlet", "05/03/2026 19:30", "Parter / A-1", "—", "Gotovina", "2000.00 RSD", "Sold", "—"]] });
    expect(reportDocument({ ...report, periodLabel: "" }, texts).subtitle).toBeUndefined();
  });
});

// The double's sold tickets through the real client: the list's sort keys, filter and the page it
// answers past the end, a refund that needs a buyer, its commit and the void, and the report's sums.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<unknown>>;

describe("the sold tickets in the double", () => {
  const bench = doubleForTests();
  const client = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-tickets-token", getLocale: () => "en" }) as unknown as { events: Procs; settings: Procs };

  it("pages, filters and sorts the tickets, answering the last page for one past the end", async () => {
    const { events } = client();
    const first = (await events.listEvTickets!({ eventId: "ev-hamlet", page: "1", pageSize: "10", sortBy: "totalAmount", sortOrder: "desc" })) as { data: { totalAmount: string }[]; total: number };
    expect(first.total).toBe(120);
    expect(first.data[0]!.totalAmount).toBe("2000.00");
    const voided = (await events.listEvTickets!({ eventId: "ev-hamlet", statusCode: "voided", page: "1", pageSize: "10" })) as { data: { statusCode: string }[]; total: number };
    expect(voided.total).toBeGreaterThan(0);
    expect(new Set(voided.data.map((t) => t.statusCode))).toEqual(new Set(["voided"]));
    const beyond = (await events.listEvTickets!({ eventId: "ev-hamlet", page: "50", pageSize: "100" })) as { page: number; data: unknown[] };
    expect(beyond.page).toBe(2);
    expect(beyond.data).toHaveLength(20);
  });

  it("asks for a buyer, prepares the refund with it, and voids once committed", async () => {
    const { events, settings } = client();
    await settings.updateFiscalizationSettings!({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:9" });
    expect(await events.prepareTicketRefundFiscalization!({ id: "tk-refund", buyerId: null })).toEqual({ prepared: false, reason: "buyer-required" });
    expect(await events.prepareTicketRefundFiscalization!({ id: "tk-plain", buyerId: null })).toEqual({ prepared: false, reason: "not-fiscalized" });
    const prepared = (await events.prepareTicketRefundFiscalization!({ id: "tk-refund", buyerId: "20:123" })) as { prepared: boolean; logId: string; body: { buyerId: string } };
    expect(prepared).toMatchObject({ prepared: true, endpoint: "http://127.0.0.1:9", path: "/api/v3/invoices", body: { buyerId: "20:123", transactionType: "Refund" } });
    expect(await events.commitTicketFiscalization!({ id: "tk-refund", logId: prepared.logId, error: { message: "offline" } })).toEqual({ success: false, errorMessage: "offline" });
    expect(await events.commitTicketFiscalization!({ id: "tk-refund", logId: prepared.logId, response: { status: 200, ok: true, body: { invoiceNumber: "X-1" } } })).toEqual({ success: true, invoiceNumber: "X-1" });
    expect(await events.voidEvTicket!({ id: "tk-refund" })).toMatchObject({ statusCode: "voided", statusLabel: "Voided" });
    expect(await events.prepareTicketRefundFiscalization!({ id: "tk-refund", buyerId: "20:123" })).toEqual({ prepared: false, reason: "duplicate" });
    const history = (await events.listEvTicketHistory!({ id: "tk-refund" })) as { actionType: string }[];
    expect(history.map((h) => h.actionType)).toEqual(["voided", "refund_fiscalized", "sold"]);
  });

  it("sums the report by payment type and charts it by day", async () => {
    const { events } = client();
    const report = (await events.getEventTicketReport!({ from: "2026-03-01 00:00", to: "2026-03-31 23:59", statusCodes: ["sold"] })) as {
      periodLabel: string;
      totals: { ticketCount: number; grandTotal: string };
      summaryByPayment: { count: number; total: string }[];
    };
    expect(report.periodLabel).toBe("2026-03-01 \u2013 2026-03-31");
    expect(report.summaryByPayment.reduce((s, p) => s + p.count, 0)).toBe(report.totals.ticketCount);
    expect(report.summaryByPayment.reduce((s, p) => s + Number(p.total), 0).toFixed(2)).toBe(report.totals.grandTotal);
    const chart = (await events.getEventTicketReportChart!({ dateFrom: "2026-03-01", dateTo: "2026-03-02", statusCodes: ["sold"] })) as { series: { date: string }[] };
    expect(chart.series.map((s) => s.date)).toEqual(["2026-03-01", "2026-03-02"]);
  });

  it("keeps the ticket print settings, with the default until saved", async () => {
    const { settings } = client();
    expect(await settings.getEvTicketPrintSettings!({})).toEqual({ version: 1, printerProfile: null, ticketTemplate: null, seatingNoteText: "Mesta nisu numerisana." });
    const saved = { version: 1, printerProfile: { version: 1, targetMode: "systemQueue", systemQueue: { printerName: "ci-raw" } }, ticketTemplate: null };
    expect(await settings.updateEvTicketPrintSettings!(saved)).toEqual(saved);
    expect(await settings.getEvTicketPrintSettings!({})).toEqual(saved);
  });
});

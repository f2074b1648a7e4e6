import { unzipSync } from "fflate";
import { describe, expect, it } from "vitest";

import { isOverdue, paymentBadge, sdcTypeCode, stateBadges } from "./badges";
import { acceptOnSef, fetchAllMatching, invoicesCsv, pdfCandidates, storedZip } from "./bulk";
import { exportFileName } from "./csv";
import { listInput, periodRange, type ListState } from "./query";
import { archiveEntryName, uniqueNames } from "./zipNames";

const base: ListState = {
  page: 1,
  pageSize: 10,
  search: "",
  direction: null,
  kind: "invoice",
  drafts: false,
  sort: null,
  status: { states: [], payment: null, sef: null },
  period: null,
  categoryIds: [],
  pageIntent: "invoice",
};
const today = new Date(2026, 2, 15, 12, 0, 0);

describe("the list query", () => {
  it.each<[string, Partial<ListState>, Record<string, unknown>]>([
    ["the plain invoice tab", {}, { page: 1, pageSize: 10, documentKind: "invoice" }],
    ["einvoice of purchases asks for no kind", { kind: "einvoice", direction: "purchase" }, { page: 1, pageSize: 10, direction: "purchase" }],
    ["einvoice of sales is all", { kind: "einvoice", direction: "sales" }, { page: 1, pageSize: 10, direction: "sales", documentKind: "all" }],
    ["the drafts tab", { kind: "all", drafts: true, status: { states: ["final"], payment: null, sef: null } }, { page: 1, pageSize: 10, documentKind: "all", states: ["draft"] }],
    [
      "fiscal mode sends no payment, state or SEF filters",
      { kind: "fiscal", status: { states: ["final"], payment: "paid", sef: "accepted" }, search: " 123 ", categoryIds: ["c1"] },
      { page: 1, pageSize: 10, documentKind: "fiscal", search: "123", categoryIds: ["c1"] },
    ],
    [
      "outside fiscal mode the filters, period and sort",
      { kind: "all", status: { states: ["final", "cancelled"], payment: "overdue", sef: "awaiting" }, period: { preset: "this_month" }, sort: { id: "amount", desc: true }, page: 3 },
      { page: 3, pageSize: 10, documentKind: "all", states: ["final", "cancelled"], paymentStatus: "overdue", sefStatus: "awaiting", issuedFrom: "2026-03-01", issuedTo: "2026-03-15", sortBy: "amount", sortOrder: "desc" },
    ],
  ])("%s", (_name, patch, expected) => {
    expect(listInput({ ...base, ...patch }, today)).toEqual(expected);
  });

  it.each<[string, Parameters<typeof periodRange>[0], ReturnType<typeof periodRange>]>([
    ["this month", { preset: "this_month" }, { from: "2026-03-01", to: "2026-03-15" }],
    ["last month", { preset: "last_month" }, { from: "2026-02-01", to: "2026-02-28" }],
    ["last 30 days", { preset: "last_30_days" }, { from: "2026-02-14", to: "2026-03-15" }],
    ["this quarter", { preset: "this_quarter" }, { from: "2026-01-01", to: "2026-03-15" }],
    ["this year", { preset: "this_year" }, { from: "2026-01-01", to: "2026-03-15" }],
    ["last year", { preset: "last_year" }, { from: "2025-01-01", to: "2025-12-31" }],
    ["custom, reversed, swapped", { preset: "custom", from: "2026-03-10", to: "2026-03-01" }, { from: "2026-03-01", to: "2026-03-10" }],
    ["custom with only an end", { preset: "custom", to: "2026-03-01" }, { to: "2026-03-01" }],
    ["custom with neither is none", { preset: "custom" }, null],
  ])("period %s", (_name, period, expected) => {
    expect(periodRange(period, today)).toEqual(expected);
  });
});

describe("row badges", () => {
  it.each([
    [0, 0, "NS"],
    [0, 1, "NR"],
    [1, 0, "PS"],
    [2, 1, "CR"],
    [3, 0, "TS"],
    [4, 1, "AR"],
    [5, 0, null],
  ])("type code of %i × %i is %s", (invoiceType, transactionType, code) => {
    expect(sdcTypeCode(invoiceType, transactionType)).toBe(code);
  });

  it.each<[string, Record<string, unknown>, unknown[]]>([
    ["a fiscalized receipt", { processingKind: "fiscalization", fiscalStatus: "success" }, [{ key: "badgeFiscal", tone: "ok" }]],
    ["a failed fiscalization", { processingKind: "fiscalization", fiscalStatus: "failed" }, [{ key: "previewStatusFailed", tone: "bad" }]],
    ["a plain final invoice", { processingKind: "basic" }, [{ key: "badgeFinal", tone: "ok" }]],
    ["a SEF invoice seen", { processingKind: "efaktura", efakturaStatus: "Seen" }, [{ key: "badgeFinal", tone: "neu" }, { key: "sefStatusSeen", prefix: "SEF · ", tone: "info" }]],
    ["a SEF invoice accepted shows approved", { processingKind: "efaktura", efakturaStatus: "accepted" }, [{ key: "badgeFinal", tone: "neu" }, { key: "sefStatusApproved", prefix: "SEF · ", tone: "ok" }]],
    ["an unknown SEF status", { processingKind: "efaktura", efakturaStatus: "renotified" }, [{ key: "badgeFinal", tone: "neu" }, { text: "Renotified", prefix: "SEF · ", tone: "info" }]],
  ])("%s", (_name, patch, expected) => {
    expect(stateBadges({ direction: "sales", state: "final", type: "invoice", issuedAt: "2026-03-01T10:00:00Z", ...patch })).toEqual(expected);
  });
});

describe("overdue on the Belgrade calendar", () => {
  // 00:30 on 15 March in Belgrade is still 14 March in UTC.
  const now = new Date("2026-03-14T23:30:00Z");
  it.each<[string, Record<string, unknown>, boolean]>([
    ["unpaid, due yesterday in Belgrade", { paymentStatus: "unpaid", dueDate: "2026-03-14" }, true],
    ["unpaid, due today in Belgrade (yesterday in UTC)", { paymentStatus: "unpaid", dueDate: "2026-03-15" }, false],
    ["partially paid, no due date, issued the day before in Belgrade", { paymentStatus: "partially_paid", dueDate: null, issuedAt: new Date("2026-03-13T22:30:00Z") }, true],
    ["issued just after Belgrade midnight today", { paymentStatus: "unpaid", dueDate: null, issuedAt: new Date("2026-03-14T23:10:00Z") }, false],
    ["paid is never overdue", { paymentStatus: "paid", dueDate: "2026-01-01" }, false],
  ])("%s", (_name, patch, expected) => {
    const row = { paymentStatus: null, dueDate: null, issuedAt: new Date("2026-03-01T10:00:00Z"), ...patch } as Parameters<typeof isOverdue>[0];
    expect(isOverdue(row, now)).toBe(expected);
    if (expected) {
      expect(paymentBadge(row, now)).toMatchObject({ tone: "bad", overdue: true });
    }
  });
});

describe("the CSV export", () => {
  const texts = {
    headers: ["Broj", "Smer", "Datum", "Stanje", "PIB kupca", "Dobavljač", "PIB dobavljača", "Iznos", "Valuta", "Rok", "Plaćanje", "Plaćeno", "SEF", "Kategorije"],
    direction: (d: string) => (d === "sales" ? "Prodaja" : "Nabavka"),
    state: (s: string) => (s === "final" ? "Konačna" : s),
    paymentStatus: (p: string) => (p === "unpaid" ? "Neplaćeno" : p),
  };
  it("writes the golden file", () => {
    const csv = invoicesCsv(
      [
        { documentNumber: "F-1;2", direction: "sales", issuedAt: "2026-03-05", state: "final", buyerTin: "101234569", amount: "1234.5", currency: "EUR", categories: [{ name: "A", path: "X / A" }, { name: "B" }] },
        {
          documentNumber: null,
          fiscalNumber: "AB12-34",
          direction: "purchase",
          issuedAt: new Date("2026-03-04T23:30:00Z"),
          state: "final",
          supplierName: "=SUM(A1)",
          supplierTin: "105550123",
          amount: "x",
          dueDate: "2026-04-01",
          paymentStatus: "unpaid",
          efakturaStatus: 'Rekao "da"',
        },
      ],
      texts,
    );
    expect(csv).toBe(
      "\uFEFF" +
        "Broj;Smer;Datum;Stanje;PIB kupca;Dobavljač;PIB dobavljača;Iznos;Valuta;Rok;Plaćanje;Plaćeno;SEF;Kategorije\r\n" +
        '"F-1;2";Prodaja;05.03.2026;Konačna;101234569;;;1234,50;EUR;;;;;X / A, B\r\n' +
        `AB12-34;Nabavka;05.03.2026;Konačna;;'=SUM(A1);105550123;;RSD;01.04.2026;Neplaćeno;0,00;"Rekao ""da""";\r\n`,
    );
  });

  it("names the file by the prefix and today", () => {
    expect(exportFileName("fakture", new Date(2026, 0, 9), "csv")).toBe("fakture-20260109.csv");
  });
});

describe("the PDF archive", () => {
  it("makes names unique ignoring case", () => {
    const unique = uniqueNames();
    expect(["Faktura.pdf", "faktura.pdf", "FAKTURA.pdf", "racun", "Racun"].map(unique)).toEqual(["Faktura.pdf", "faktura (2).pdf", "FAKTURA (3).pdf", "racun", "Racun (2)"]);
  });

  it.each([
    ["Faktura F-1.pdf", "Faktura F-1.pdf"],
    ["../../etc/passwd.pdf", "-..-etc-passwd.pdf"],
    ["/abs/Faktura.pdf", "-abs-Faktura.pdf"],
    ["a\\b/c.pdf", "a-b-c.pdf"],
    ["..hidden.pdf", "hidden.pdf"],
    ["Fak\u0000tura\n.pdf", "Faktura.pdf"],
    ["", "document.pdf"],
    ["..", "document.pdf"],
  ])("makes %j one plain archive entry: %j", (name, entry) => {
    expect(archiveEntryName(name)).toBe(entry);
  });

  it("stores the files without compression under those names", () => {
    const bytes = new TextEncoder().encode("%PDF-1.4 a a a a a a a a a a a a");
    const zip = storedZip([
      { filename: "Faktura.pdf", bytes },
      { filename: "faktura.pdf", bytes },
    ]);
    expect(Object.keys(unzipSync(zip))).toEqual(["Faktura.pdf", "faktura (2).pdf"]);
    // Method 0 (stored) in the first local header, at offset 8.
    expect(zip[8]! | (zip[9]! << 8)).toBe(0);
  });

  it("keeps final and cancelled documents only", () => {
    const rows = [
      { id: "1", direction: "sales", state: "final" },
      { id: "2", direction: "sales", state: "draft" },
      { id: "3", direction: "purchase", state: "cancelled" },
      { id: "4", direction: "sales", state: "final", recordKind: "fiscal_operation" },
    ];
    expect(pdfCandidates(rows)).toEqual({ kept: [rows[0], rows[2]], skipped: 2 });
  });
});

describe("bulk work", () => {
  it("fetches 100 at a time and cuts at 5,000", async () => {
    const asked: number[] = [];
    const found = await fetchAllMatching({ page: 1, pageSize: 10 }, async (input) => {
      asked.push(input.page);
      expect(input.pageSize).toBe(100);
      return { data: Array.from({ length: 100 }, (_, i) => (input.page - 1) * 100 + i), total: 5_250 };
    });
    expect(asked).toHaveLength(50);
    expect(found.rows).toHaveLength(5_000);
    expect(found.truncated).toBe(true);
  });

  it("stops at a short page", async () => {
    const found = await fetchAllMatching({ page: 1, pageSize: 10 }, async (input) => ({ data: input.page === 1 ? Array.from({ length: 100 }, (_, i) => i) : [1, 2], total: 400 }));
    expect(found).toEqual({ rows: expect.any(Array), total: 400, truncated: false });
    expect(found.rows).toHaveLength(102);
  });

  it("waits for the queued acceptances under 120 s plus 5 s each", async () => {
    const budgets: number[] = [];
    const result = await acceptOnSef(
      ["a", "b", "c"],
      async (ids) => ({ queued: ids.slice(0, 2).map((id) => ({ id, jobId: `job-${id}` })), skipped: [{ id: "c", reason: "not_decidable" }] }),
      async (jobId, timeout) => {
        budgets.push(timeout);
        if (jobId === "job-b") {
          throw new Error("failed");
        }
      },
    );
    expect(result).toEqual({ done: 1, failed: 1, skipped: 1 });
    expect(budgets).toEqual([130_000, 130_000]);
  });
});

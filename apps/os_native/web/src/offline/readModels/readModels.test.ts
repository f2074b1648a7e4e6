import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { listPartners, listProducts, searchPartners, searchProducts } from "./catalog";
import { historyDetail, historyRows, refundSource } from "./invoices";
import { NotAvailableOfflineError, readServerTime, type Row, type ShapeSource } from "./source";
import { deviceLabelMap, taxLabel } from "./taxLabels";

// In-memory row sets standing in for the local collections.
function rowsOf(shapes: Record<string, Row[]>): ShapeSource & { warmed: string[] } {
  const warmed: string[] = [];
  return {
    warmed,
    readRows: async (shape) => shapes[shape] ?? [],
    warm: (shape) => void warmed.push(shape),
    load: async (shape) => shapes[shape] ?? [],
  };
}

const device = (rates: [string, number][]) => deviceLabelMap({ taxCategories: [{ taxRates: rates.map(([label, rate]) => ({ label, rate })) }] });

describe("tax labels", () => {
  const LATIN_A = "\u0041";
  const CYRILLIC_A = "\u0410";
  const CYRILLIC_DJE = "\u0402";
  it.each([
    ["20%", [[LATIN_A, 20], [CYRILLIC_DJE, 20]], { error: `Several tax labels on the fiscal device (PFR) have a 20% rate (${LATIN_A}, ${CYRILLIC_DJE}), so the label cannot be chosen from the rate. Set the item tax to the exact device label and try again.` }],
    ["20", [[LATIN_A, 20], [CYRILLIC_A, 20]], { error: `Several tax labels on the fiscal device (PFR) have a 20% rate (${LATIN_A}, ${CYRILLIC_A}), so the label cannot be chosen from the rate. Set the item tax to the exact device label and try again.` }],
    ["reduced", [], { label: "B" }],
    ["Standard", [], { label: "A" }],
    ["zero", [], { label: "E" }],
    ["", [], { label: "A" }],
    ["9,5", [], { label: "9,5" }],
    [" \u0416 ", [], { label: "\u0416" }],
    ["10 %", [[CYRILLIC_DJE, 10], [LATIN_A, 20]], { label: CYRILLIC_DJE }],
    ["20.000000000001", [[LATIN_A, 20]], { label: LATIN_A }],
    ["9,5%", [[CYRILLIC_DJE, 10], [LATIN_A, 20], ["E", 0]], { error: `No tax label on the fiscal device (PFR) has a 9.5% rate. Available labels: ${CYRILLIC_DJE} (10%), ${LATIN_A} (20%), E (0%). Set the item tax to one of the device labels and try again.` }],
  ] as [string, [string, number][], { label?: string; error?: string }][])("%j with %j", (tax, rates, expected) => {
    const map = device(rates);
    if (expected.error) {
      expect(() => taxLabel(tax, map)).toThrow(expected.error);
    } else {
      expect(taxLabel(tax, map)).toBe(expected.label);
    }
  });

  it("reads the device map leniently: trimmed labels, finite rates, anything malformed left out", () => {
    expect([...deviceLabelMap({ taxCategories: [{ taxRates: [{ label: " \u0416 ", rate: 10 }, { label: "", rate: 1 }, { label: "X", rate: "20" }, { label: "Y", rate: Number.NaN }] }, null, { taxRates: 3 }] })]).toEqual([["\u0416", 10]]);
    expect(deviceLabelMap(undefined).size).toBe(0);
    expect(deviceLabelMap({ taxCategories: "no" }).size).toBe(0);
  });
});

describe("server time text", () => {
  it.each([
    ["", "1970-01-01T00:00:00.000Z"],
    ["2026-03-05 14:07:09+01", "2026-03-05T13:07:09.000Z"],
    ["2026-03-05T14:07:09.5+02:00", "2026-03-05T12:07:09.500Z"],
    ["2026-03-05T14:07:09Z", "2026-03-05T14:07:09.000Z"],
  ])("%j → %s", (raw, iso) => {
    expect(readServerTime(raw).toISOString()).toBe(iso);
  });

  it("names the item that is not available offline", () => {
    expect(new NotAvailableOfflineError("Invoice PDF").message).toBe("Invoice PDF is not available offline");
  });
});

const AT = "2026-03-05 14:07:09+01";
const sale = (invoiceId: string, extra: Row = {}): Row => ({
  id: `f-${invoiceId}`,
  invoice_id: invoiceId,
  sdc_operation_type: null,
  status: "fiscalized",
  transaction_type: 0,
  invoice_type: 0,
  invoice_number: `NUM-${invoiceId}`,
  sdc_date_time: AT,
  sdc_type: "e-sdc",
  payments: [{ amount: 300, paymentType: 1 }],
  created_at: "2026-03-05 14:07:10+01",
  updated_at: "2026-03-05 14:07:11+01",
  ...extra,
});
const line = (invoiceId: string, extra: Row = {}): Row => ({ id: `i-${invoiceId}`, invoice_id: invoiceId, line_kind: "product", gtin: " 860 ", item_name: "Kafa", quantity: "2", unit_price: "150", total_amount: "300", tax: "20%", unit: "kom", ...extra });

describe("invoice history", () => {
  let info: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    info = vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("shows a fiscal row whose invoice is not synced as a sales invoice of 0, refundable", async () => {
    const source = rowsOf({ "fiscal-invoices": [sale("inv-9")] });
    const [row] = await historyRows(source, { documentKind: "fiscal" });
    expect(row).toMatchObject({ id: "inv-9", direction: "sales", type: "invoice", amount: "0", state: "final", userId: "", userName: null, buyerTin: null, processingKind: "fiscalization", fiscalNumber: "NUM-inv-9", offlineRefundable: true });
    expect(row?.issuedAt.toISOString()).toBe("2026-03-05T13:07:10.000Z");
    expect(info.mock.calls.map((c) => c[0])).toEqual(["[invoices] local history: 1 rows (kind=fiscal, direction=all)"]);
  });

  it("lists invoices newest first, by kind and direction, and a refunded receipt is not refundable", async () => {
    const source = rowsOf({
      invoices: [
        { id: "a", direction: "sales", type: "invoice", issued_at: "2026-03-01 10:00:00+01", amount: 100 },
        { id: "b", direction: "purchase", type: "invoice", issued_at: "2026-03-03 10:00:00+01", amount: 200 },
        { id: "c", direction: "sales", type: "proforma", issued_at: "2026-03-02 10:00:00+01", amount: 300 },
      ],
      "fiscal-invoices": [sale("a"), sale("a", { id: "r-a", sdc_operation_type: "refund" })],
    });
    expect((await historyRows(source)).map((r) => r.id)).toEqual(["b", "c", "a"]);
    expect((await historyRows(source, { documentKind: "invoice", direction: "sales" })).map((r) => [r.id, r.amount, r.processingKind])).toEqual([["a", "100", null]]);
    const fiscal = await historyRows(source, { documentKind: "fiscal" });
    expect(fiscal.map((r) => [r.id, r.offlineRefundable])).toEqual([["a", false]]);
    const detail = await historyDetail(source, "a");
    expect(detail).toMatchObject({ processingKind: "fiscalization", offline: true, offlineRefundable: false, offlineCopyable: true, fiscalNumber: "NUM-a" });
    expect(await historyDetail(source, "missing")).toBeNull();
    expect(await historyDetail(source, "c")).toMatchObject({ processingKind: "basic", items: [], offlineCopyable: false, fiscalizedAt: null });
  });

  it("refuses a refund source four ways, and builds it from the goods lines", async () => {
    const inv = (id: string): Row => ({ id, direction: "sales", type: "invoice", issued_at: AT, amount: 300 });
    const source = rowsOf({
      invoices: ["none", "copy", "done", "nolines", "ok"].map(inv),
      "fiscal-invoices": [
        sale("none", { invoice_number: " " }),
        sale("copy", { transaction_type: 1 }),
        sale("done"),
        sale("done", { id: "r", sdc_operation_type: "refund" }),
        sale("nolines"),
        sale("ok"),
      ],
      "invoice-items": [line("nolines", { line_kind: "advance" }), line("ok"), line("ok", { id: "i2", unit: "", gtin: "", tax: "reduced", item_name: "Hleb" }), line("ok", { id: "x", line_kind: "discount" })],
    });
    expect(await refundSource(source, "none", undefined)).toEqual({ error: "No fiscal receipt found locally for this invoice" });
    expect(await refundSource(source, "copy", undefined)).toEqual({ error: "Only normal sale receipts can be refunded" });
    expect(await refundSource(source, "done", undefined)).toEqual({ error: "This receipt has already been refunded" });
    expect(await refundSource(source, "nolines", undefined)).toEqual({ error: "Line items for this receipt are not synced locally" });
    expect(await refundSource(source, "ok", undefined)).toEqual({
      invoiceId: "ok",
      fiscalNumber: "NUM-ok",
      referentDT: "2026-03-05T13:07:09.000Z",
      payments: [{ amount: 300, paymentType: 1 }],
      items: [
        { name: "Kafa (kom)", quantity: 2, unitPrice: 150, totalAmount: 300, labels: ["A"], gtin: "860" },
        { name: "Hleb", quantity: 2, unitPrice: 150, totalAmount: 300, labels: ["B"] },
      ],
    });
    expect(await refundSource(source, "ok", device([["\u0416", 10]]))).toEqual({
      error: "No tax label on the fiscal device (PFR) has a 20% rate. Available labels: \u0416 (10%). Set the item tax to one of the device labels and try again.",
    });
  });
});

describe("partner and product look-ups", () => {
  const partners: Row[] = [
    { id: 1, organization_id: "A", roles: '["buyer","supplier"]', name: "Zeta", tin: "101234569", company_id: "20000001" },
    { id: 2, organization_id: "A", roles: ["buyer", 3], name: "alfa", tin: "105550123", company_id: "21234567" },
    { id: 3, organization_id: "A", roles: "not json", name: "Beta", tin: null, company_id: null },
  ];
  const products: Row[] = Array.from({ length: 20 }, (_, i) => ({ id: i + 1, name: `Artikal ${String(i + 1).padStart(2, "0")}`, gtin: `86000000000${String(i).padStart(2, "0")}`, price: 10 }));
  products.push({ id: 99, name: "8600000000003 poklon", gtin: "x", price: 1 });

  it("finds partners by name, TIN or company number, by role, in name order, 15 at most", async () => {
    const source = rowsOf({ partners });
    expect((await searchPartners(source, "  ")).map((p) => p.name)).toEqual(["alfa", "Beta", "Zeta"]);
    expect((await searchPartners(source, "555")).map((p) => p.id)).toEqual(["2"]);
    expect((await searchPartners(source, "1234")).map((p) => p.id)).toEqual(["2", "1"]);
    expect((await searchPartners(source, "", "supplier")).map((p) => p.id)).toEqual(["1"]);
    expect((await searchPartners(source, "ALF"))[0]).toMatchObject({ id: "2", organizationId: "A", roles: ["buyer"], companyId: "21234567" });
    expect((await searchPartners(source, "", undefined, 2)).length).toBe(2);
    expect(await listPartners(source, { page: 2, pageSize: 2 })).toMatchObject({ total: 3, data: [{ name: "Zeta" }] });
  });

  it("finds products by name or by exact GTIN, 15 at most, starting the live copy", async () => {
    const source = rowsOf({ products });
    expect((await searchProducts(source, "")).length).toBe(15);
    expect(source.warmed).toContain("products");
    // The exact GTIN finds its product, the product whose name holds the digits is found by name (name order).
    expect((await searchProducts(source, "8600000000003")).map((p) => p.id)).toEqual([99, 4]);
    expect((await searchProducts(source, "860000000000")).map((p) => p.id)).toEqual([99]);
    expect((await searchProducts(source, "artikal 2")).map((p) => p.id)).toEqual([20]);
    const listed = await listProducts(source, { search: "artikal", page: 2, pageSize: 15 }, () => new Date("2026-03-05T10:00:00.000Z"));
    expect(listed.total).toBe(20);
    expect(listed.data[0]).toEqual({ id: "16", type: null, name: "Artikal 16", price: "10", sefTax: null, fiscalTax: null, code: null, gtin: "8600000000015", unit: null, createdAt: new Date("2026-03-05T10:00:00.000Z"), updatedAt: new Date("2026-03-05T10:00:00.000Z") });
  });
});

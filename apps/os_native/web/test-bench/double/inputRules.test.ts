// The service's input rules of the contract table, through the double on loopback and the real client:
// each refusal answers the 422 record with the rule's message; inputs the rules admit reach the handler.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { contract } from "../../src/contract/index";
import { requestCases } from "../../src/contract/testing/requestTable";
import { createDouble, type BackendDouble } from "./server";

const OWNER = "test-owner-token";
const REACHED = "FORBIDDEN";

async function failure(promise: Promise<unknown>): Promise<ContractError> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof ContractError) {
      return error;
    }
    throw error;
  }
  throw new Error("the call did not fail");
}

const product = { type: "physical", name: "Kafa", price: 120 };
const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ code: i + 1, name: `Artikal ${i + 1}`, price: 10 }));
const ids = (n: number) => Array.from({ length: n }, (_, i) => `inv-${i}`);
const senders = (n: number) => Array.from({ length: n }, (_, i) => `izvodi${i}@banka.rs`);
const heartbeat = {
  installId: "inst-123",
  appVersion: "1.4.0",
  platform: "windows",
  arch: "x86_64",
  clientTime: "2025-03-01T09:30:00.000Z",
  sync: { lastSuccessAt: null, failingTasks: [] },
  outbox: { pending: 0, pendingSales: 0, maxSaleAttempts: 0, oldestPendingSaleAt: null, lastSaleError: null },
  fiscalDevice: { reachable: true, cardPresent: true, pinRequired: false },
  errors: { sinceStart: 0, lastMessage: null },
  lastCrash: null,
};
const grid = { rows: 10, cols: 12, spacing: 24, radius: 8, rowLabelFrom: "A", numberingDirection: "ltr" };
const mapV1 = { x: 0, y: 0, seats: [{ seatId: "s1", x: 10, y: 10, radius: 8 }] };
const venueMap = (section: Record<string, unknown>) => ({
  locationId: "loc-1",
  mapCanvas: { version: 1, width: 800, height: 600 },
  sections: [{ title: "Parter", mapV1, seats: [{ id: "s1", seatRow: "A", seatNumber: "1" }], ...section }],
});
const DESIGNER_GRID = "Invalid style.designerGridV1: expected designer grid v1 shape";
const accessRequest = { registrationNumber: "12345678", name: "Ana Anić", email: "ana@firma.rs" };

// message: the rule's own message; path: where the zod default message stands (the service gives none).
const refused: { name: string; id: string; input: unknown; message?: string; path: (string | number)[] }[] = [
  { name: "a PIB of 8 digits", id: "organizations.checkCompanyId", input: { companyId: "12345678" }, message: "Company ID (TIN) must be exactly 9 digits", path: ["companyId"] },
  { name: "a PIB with a letter", id: "organizations.getCompanyDetails", input: { companyId: "12345678a" }, message: "Company ID must contain only digits", path: ["companyId"] },
  {
    name: "a claim code of 5 digits",
    id: "organizations.storePendingRegistration",
    input: { companyId: "101234569", claimCode: "12345" },
    message: "Verification code must be 6 digits",
    path: ["claimCode"],
  },
  {
    name: "a registration number of 7 digits",
    id: "organizations.validateCompanyByRegistrationNumber",
    input: { registrationNumber: "1234567" },
    message: "Matični broj must be exactly 8 digits",
    path: ["registrationNumber"],
  },
  { name: "an access-request name of 1 character once trimmed", id: "organizations.requestCompanyAccess", input: { ...accessRequest, name: "  A " }, message: "Name is required", path: ["name"] },
  { name: "a TIN of 10 digits in the registry", id: "organizations.getCompanyRegistryEntry", input: { tin: "1012345690" }, message: "TIN must be exactly 9 digits", path: ["tin"] },
  { name: "a product price of -1", id: "pos.createProduct", input: { ...product, price: -1 }, message: "Price must be a valid non-negative number", path: ["price"] },
  { name: "a product code of 0", id: "pos.updateProduct", input: { id: "p1", ...product, code: 0 }, message: "Code must be positive", path: ["code"] },
  { name: "pos.importProducts with 501 rows", id: "pos.importProducts", input: { rows: rows(501) }, path: ["rows"] },
  { name: "a bank account in GBP", id: "settings.createBankAccount", input: { accountNumber: "160-0000000000001-23", currency: "GBP" }, path: ["currency"] },
  { name: "a payment of amount 0", id: "pos.addInvoicePayment", input: { id: "inv-1", amount: 0, paidOn: "2025-03-02", method: "cash" }, message: "Amount must not be zero", path: ["amount"] },
  { name: "a payment of amount \"0\" as text", id: "pos.addInvoicePayment", input: { id: "inv-1", amount: "0", paidOn: "2025-03-02", method: "cash" }, message: "Amount must not be zero", path: ["amount"] },
  { name: "pos.acceptPurchaseInvoices with 201 ids", id: "pos.acceptPurchaseInvoices", input: { ids: ids(201) }, path: ["ids"] },
  { name: "a partner import with a TIN of 8 digits", id: "settings.importPartnersFromInvoices", input: { tins: ["101234569", "10123456"] }, path: ["tins", 1] },
  { name: "a partner without a role", id: "settings.createBusinessPartner", input: { roles: [], name: "Kupac" }, message: "Pick at least one role", path: ["roles"] },
  { name: "an invoice amount that is not a number", id: "pos.createInvoice", input: { issuedAt: "2025-03-01T09:00:00Z", state: "draft", type: "invoice", amount: "12,5" }, message: "Amount must be a valid number", path: ["amount"] },
  { name: "an advance with both an order id and an order", id: "pos.issueAdvance", input: { orderId: "ao-1", order: { customerId: null, items: [{ itemName: "X", quantity: 1, unitPrice: 1, taxLabel: "Đ" }] }, payments: [{ paymentType: 1, amount: 1 }] }, message: "Exactly one of orderId and order is required", path: ["orderId"] },
  { name: "an API key valid for 3651 days", id: "settings.createApiKey", input: { name: "Kasa", expiresInDays: 3651 }, path: ["expiresInDays"] },
  { name: "a seat-map colour that is not #rrggbb", id: "settings.updateEvSeatMapConfig", input: { available: "#9ca3af", reserved: "red", reservedByMe: "#d97706", sold: "#374151", shapes: { available: "circle", reserved: "circle", reservedByMe: "circle", sold: "circle" } }, message: "Expected a #rrggbb colour", path: ["reserved"] },
  { name: "a network printer profile without its target", id: "settings.updateEvTicketPrintSettings", input: { version: 1, printerProfile: { version: 1, targetMode: "network" }, ticketTemplate: null }, message: "Invalid printer profile for targetMode", path: ["printerProfile"] },
  { name: "21 statement senders", id: "banking.updateBankStatementInboxSenders", input: { allowedSenders: senders(21) }, path: ["allowedSenders"] },
  {
    name: "a statement file over 14,000,000 characters",
    id: "banking.importBankStatement",
    input: { fileName: "izvod.pdf", contentBase64: "A".repeat(14_000_001) },
    message: "The file is larger than 10 MB.",
    path: ["contentBase64"],
  },
  { name: "1,441 minutes of logged time", id: "tasks.logTime", input: { taskId: "t1", date: "2025-03-01", minutes: 1441 }, path: ["minutes"] },
  { name: "21 terms on an invoice", id: "taxonomy.setEntityTerms", input: { entityType: "invoice", entityId: "inv-1", termIds: ids(21) }, path: ["termIds"] },
  { name: "a term coloured \"red\"", id: "taxonomy.createTerm", input: { name: "Hitno", color: "red" }, message: "Color must be a hex value", path: ["color"] },
  { name: "a term whose name is blank once trimmed", id: "taxonomy.createTerm", input: { name: "   " }, message: "Name is required", path: ["name"] },
  { name: "an assistant message of 8,001 characters", id: "ai.sendMessage", input: { message: "a".repeat(8001) }, path: ["message"] },
  { name: "a heartbeat with a 7-character install id", id: "telemetry.recordHeartbeat", input: { ...heartbeat, installId: "inst-12" }, path: ["installId"] },
  { name: "a heartbeat with 51 failing tasks", id: "telemetry.recordHeartbeat", input: { ...heartbeat, sync: { lastSuccessAt: null, failingTasks: ids(51) } }, path: ["sync", "failingTasks"] },
  {
    name: "a website address with a trailing hyphen",
    id: "websites.createSite",
    input: { name: "Sajt", slug: "moj-sajt-", templateId: "t1", locale: "sr-Latn", description: "Prodavnica kafe u centru grada.", includeContactDetails: true },
    message: "Lowercase letters, digits and hyphens; no leading or trailing hyphen.",
    path: ["slug"],
  },
  { name: "a designer grid labelled from \"AA\"", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: { ...grid, rowLabelFrom: "AA" } } }), message: DESIGNER_GRID, path: ["sections", 0, "style", "designerGridV1"] },
  { name: "a designer grid labelled from \"0\"", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: { ...grid, rowLabelFrom: "0" } } }), message: DESIGNER_GRID, path: ["sections", 0, "style", "designerGridV1"] },
  { name: "a designer grid labelled from \"01\"", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: { ...grid, rowLabelFrom: "01" } } }), message: DESIGNER_GRID, path: ["sections", 0, "style", "designerGridV1"] },
  { name: "a designer grid of 201 rows", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: { ...grid, rows: 201 } } }), message: DESIGNER_GRID, path: ["sections", 0, "style", "designerGridV1"] },
  {
    name: "a section map without seats",
    id: "events.importEvLocationVenueMap",
    input: venueMap({ mapV1: { x: 0, y: 0 } }),
    message: "Invalid layout.mapV1: expected venue map section v1 shape",
    path: ["sections", 0, "mapV1"],
  },
  {
    name: "a section's layout map whose mapV1 has a negative seat radius",
    id: "events.createEvSection",
    input: { locationId: "loc-1", title: "Balkon", sectionProps: { version: 1, layout: { mapV1: { ...mapV1, seats: [{ seatId: "s1", x: 1, y: 1, radius: -1 }] } }, style: {} } },
    message: "Invalid layout.mapV1: expected venue map section v1 shape",
    path: ["sectionProps", "layout", "mapV1"],
  },
  { name: "a performance starting at a date that does not parse", id: "events.createEvDisplay", input: { eventId: "ev-1", locationId: "loc-1", startTime: "31.01.2025 20:00" }, message: "Invalid date format", path: ["startTime"] },
  { name: "a ticket payment type of fiscal type 7", id: "events.createEvPaymentType", input: { name: "Vaučer", fiscalPaymentType: 7 }, path: ["fiscalPaymentType"] },
  { name: "a price zone group without a scope", id: "events.saveEvPriceZoneGroup", input: { displayId: "d1", scopes: [], name: "Parter", basePrice: 1500 }, path: ["scopes"] },
  { name: "a seat hold of 121 minutes", id: "events.reserveEvSeats", input: { displayId: "d1", seatIds: ["s1"], holdMinutes: 121 }, path: ["holdMinutes"] },
  { name: "a seat hold of no seat", id: "events.reserveEvSeats", input: { displayId: "d1", seatIds: [] }, path: ["seatIds"] },
  { name: "a check-in from an unknown source", id: "events.checkInTicket", input: { displayId: "d1", token: "tok", admittedSource: "door" }, path: ["admittedSource"] },
  { name: "an embed-kit hold of 31 minutes", id: "events.sdkReserveSeats", input: { sessionToken: "s".repeat(20), seatIds: ["s1"], holdMinutes: 31 }, path: ["holdMinutes"] },
  { name: "an embed-kit session token of 19 characters", id: "events.sdkGetInitData", input: { sessionToken: "s".repeat(19) }, path: ["sessionToken"] },
  { name: "a site key of 7 characters", id: "events.sdkAuth", input: { siteKey: "abcdefg" }, path: ["siteKey"] },
];

const admitted: { name: string; id: string; input: unknown }[] = [
  { name: "a PIB of 9 digits", id: "organizations.checkCompanyId", input: { companyId: "101234569" } },
  { name: "an access request with a trimmed name", id: "organizations.requestCompanyAccess", input: { ...accessRequest, name: "  Ana  " } },
  { name: "a price of 12.345 as text", id: "pos.createProduct", input: { ...product, price: "12.345" } },
  { name: "500 product rows", id: "pos.importProducts", input: { rows: rows(500) } },
  { name: "a negative payment (a refund of an overpayment)", id: "pos.addInvoicePayment", input: { id: "inv-1", amount: "-5", paidOn: "2025-03-02", method: "bank_transfer" } },
  { name: "200 ids", id: "pos.acceptPurchaseInvoices", input: { ids: ids(200) } },
  { name: "a bank account in CHF", id: "settings.createBankAccount", input: { accountNumber: " 160-1-11 ", currency: "CHF" } },
  { name: "a page size of 100 as query text", id: "pos.listInvoices", input: { page: 1, pageSize: 100, states: ["draft"] } },
  { name: "openOnly as 1 in the query", id: "pos.listAdvanceOrders", input: { openOnly: "1" } },
  { name: "an API key that never expires", id: "settings.createApiKey", input: { name: "Kasa", expiresInDays: null } },
  { name: "1,440 minutes of logged time", id: "tasks.logTime", input: { taskId: "t1", date: "2025-03-01", minutes: 1440, note: null } },
  { name: "20 terms on an invoice", id: "taxonomy.setEntityTerms", input: { entityType: "invoice", entityId: "inv-1", termIds: ids(20) } },
  { name: "no term on an invoice (clears them)", id: "taxonomy.setEntityTerms", input: { entityType: "invoice", entityId: "inv-1", termIds: [] } },
  { name: "a term coloured #abc", id: "taxonomy.createTerm", input: { name: "Hitno", color: "#abc" } },
  { name: "500 terms a page, as query text", id: "taxonomy.listTerms", input: { scope: "category", pageSize: 500, includeArchived: false } },
  { name: "an assistant message of 8,000 characters", id: "ai.sendMessage", input: { message: "a".repeat(8000) } },
  { name: "a heartbeat with an 8-character install id", id: "telemetry.recordHeartbeat", input: heartbeat },
  { name: "a designer grid labelled from \"A\"", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: grid, theme: "dark" } }) },
  { name: "a designer grid labelled from \"12\"", id: "events.importEvLocationVenueMap", input: venueMap({ style: { designerGridV1: { ...grid, rowLabelFrom: "12", rows: 200 } } }) },
  { name: "a section whose layout holds no mapV1", id: "events.createEvSection", input: { locationId: "loc-1", title: "Balkon", sectionProps: { version: 1, layout: {}, style: {} } } },
  { name: "a performance starting at a Date", id: "events.createEvDisplay", input: { eventId: "ev-1", locationId: "loc-1", startTime: new Date("2025-03-01T19:00:00Z"), presentation: null } },
  { name: "a ticket payment type of fiscal type 6", id: "events.createEvPaymentType", input: { name: "Ostalo", fiscalPaymentType: 6 } },
  { name: "a ticket payment type with no fiscal type", id: "events.updateEvPaymentType", input: { id: "pt-1", fiscalPaymentType: null } },
  { name: "a zone group priced as the number 1500, one scope tied to no section", id: "events.saveEvPriceZoneGroup", input: { displayId: "d1", scopes: [null, "sec-1"], name: "Parter", basePrice: 1500 } },
  { name: "a seat hold of 120 minutes", id: "events.reserveEvSeats", input: { displayId: "d1", seatIds: ["s1", "s2"], holdMinutes: 120, holderName: "Ana" } },
  { name: "a manual check-in by reference code", id: "events.checkInTicket", input: { displayId: "d1", referenceCode: "K7Q2", confirmManual: true, admittedSource: "manual_entry", admittedDevice: null } },
  { name: "a ticket page of 100 sorted by total, as query text", id: "events.listEvTickets", input: { displayId: "d1", page: 2, pageSize: 100, sortBy: "totalAmount", sortOrder: "desc" } },
  { name: "an embed-kit hold of 30 minutes", id: "events.sdkReserveSeats", input: { sessionToken: "s".repeat(20), seatIds: ["s1"], holdMinutes: 30 } },
  { name: "a gateway return by GET with free fields", id: "events.sdkHandleReturnGet", input: { oid: "ord-1", Response: "Approved" } },
  { name: "20 statement senders", id: "banking.updateBankStatementInboxSenders", input: { allowedSenders: senders(20) } },
  { name: "no statement sender (any is accepted)", id: "banking.updateBankStatementInboxSenders", input: { allowedSenders: [] } },
  { name: "a statement file of 14,000,000 characters", id: "banking.importBankStatement", input: { fileName: " izvod.pdf ", contentBase64: "A".repeat(14_000_000) } },
];

describe("the service's input rules through the double", () => {
  let double: BackendDouble<unknown>;
  let origin: string;
  const seen: { id: string; input: unknown }[] = [];

  beforeAll(async () => {
    double = createDouble({ contract }) as unknown as BackendDouble<unknown>;
    origin = await double.listen();
  });
  afterAll(() => double.close());
  beforeEach(() => {
    double.reset();
    seen.length = 0;
    // Reached only once the input passed: the handler answers a defined refusal.
    for (const { id } of [...refused, ...admitted]) {
      double.handle(id, (input, ctx) => {
        seen.push({ id, input });
        return ctx.fail(REACHED);
      });
    }
  });

  const client = () => createClient(contract, { baseUrl: `${origin}/api`, getToken: () => OWNER, getLocale: () => "sr" });

  it.each(refused)("refuses $name with the 422 record", async ({ id, input, message, path }) => {
    const error = await failure(client().call(id, input));
    expect({ code: error.code, status: error.status, defined: error.defined }).toEqual({ code: "INPUT_VALIDATION_FAILED", status: 422, defined: true });
    const issues = (error.data as { issues: { path: (string | number)[]; message: string }[] }).issues;
    expect(issues[0]?.path).toEqual(path);
    if (message !== undefined) {
      expect(error.message).toBe(message);
    }
    expect(seen).toEqual([]);
  });

  it.each(admitted)("admits $name", async ({ id, input }) => {
    const error = await failure(client().call(id, input));
    expect(error.code).toBe(REACHED);
    expect(seen.map((s) => s.id)).toEqual([id]);
  });

  it("hands the handler the service's reading of the input: trimmed texts, numbers from text, one role each", async () => {
    double.handle("settings.createBusinessPartner", (input, ctx) => {
      seen.push({ id: "settings.createBusinessPartner", input });
      return ctx.fail(REACHED);
    });
    await failure(client().call("settings.createBusinessPartner", { roles: ["customer", "customer"], name: "Kupac" }));
    await failure(client().call("organizations.requestCompanyAccess", { ...accessRequest, name: "  Ana  ", email: " ana@firma.rs " }));
    await failure(client().call("pos.listAdvanceOrders", { openOnly: "0", page: "2" }));
    expect(seen.map((s) => s.input)).toEqual([
      { roles: ["customer"], name: "Kupac" },
      { ...accessRequest, name: "Ana", email: "ana@firma.rs" },
      { openOnly: false, page: 2 },
    ]);
  });

  it.each(requestCases.filter((c) => c.id === "engagements.list"))("reads the real engagements.list input as the request table says: $name", async ({ input, seen }) => {
    const received: unknown[] = [];
    double.handle("engagements.list", (value) => {
      received.push(value);
      return { items: [], total: 0 };
    });
    await expect(client().engagements.list(input as never)).resolves.toEqual({ items: [], total: 0 });
    expect(received).toEqual([seen]);
  });
});

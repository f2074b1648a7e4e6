// A small table for the client's and the double's own tests, copying the shapes (method, path,
// parameters, error scopes) of a few procedures of the real table: the real entries are tested
// against the same cases when they are declared. The "bench" group serves the browser bench page.
import { defineContract, group, proc, type GroupDef } from "../dsl";
import {
  always,
  any,
  bool,
  dateTime,
  decimalText,
  either,
  list,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  z,
} from "../schema";

export const listFilter = obj({
  column: text(),
  operator: oneOf("equals", "contains", "startsWith", "endsWith", "gt", "gte", "lt", "lte", "in", "between"),
  value: either(text(), num(), list(text()), list(num())),
  dataType: oneOf("string", "number", "date", "enum", "boolean"),
});

export const listQuery = {
  page: numericText(whole().min(1)).optional(),
  pageSize: numericText(whole().min(1).max(100)).optional(),
  sortBy: text().optional(),
  sortOrder: oneOf("asc", "desc").optional(),
  search: text().optional(),
  filters: list(listFilter).optional(),
};

export const invoiceHeader = obj({
  id: text(),
  invoiceNumber: text(),
  issuedAt: dateTime(),
  total: decimalText(),
  note: text().nullable(),
  tags: list(text()).optional(),
});

const counted = obj({ count: whole() });

// The bench page's own procedures; the double's test seed serves them beside the contract.
export const benchGroup = group("bench", "/bench", "bench", {
    // Answers its text after the delay the input asks for.
    echoSlowly: proc({
      method: "GET",
      path: "/echo",
      input: obj({ text: text(), delayMs: numericText(whole().min(0)).optional() }),
      output: obj({ text: text(), at: dateTime() }),
      summary: "Echo a text",
      callers: ["bench page"],
    }),
  });

export const fixtureGroups = [
  group("subscriptions", "/subscriptions", "subscription", {
    toggleOrganizationFeature: proc({
      method: "POST",
      path: "/organization/:organizationId/feature/:featureId/toggle",
      input: obj({ organizationId: text(), featureId: text(), enabled: bool() }),
      output: obj({ organizationId: text(), featureId: text(), enabled: bool() }),
      summary: "Turn a feature on or off for a company",
      callers: ["manager company accounts"],
    }),
  }),
  group("jobs", "/jobs", "jobs", {
    getStatus: proc({
      method: "GET",
      path: "/:jobId",
      input: obj({ jobId: text() }),
      output: obj({
        id: text(),
        queue: text(),
        state: oneOf("created", "retry", "active", "completed", "failed", "cancelled"),
        output: obj({ success: bool().optional(), code: text().optional(), message: text().optional() }).optional(),
        result: any().optional(),
        startedOn: dateTime().optional(),
        completedOn: dateTime().optional(),
      }).nullable(),
      summary: "State of a queued job",
      callers: ["invoice screens"],
    }),
  }),
  group("pos", "/pos", "pos", {
    listInvoices: proc({
      method: "GET",
      path: "/invoices",
      input: obj({
        ...listQuery,
        direction: oneOf("sales", "purchase").optional(),
        states: list(oneOf("draft", "final", "cancelled")).optional(),
        issuedFrom: dateTime().optional(),
      }).optional(),
      output: obj({ data: list(invoiceHeader), total: num(), page: num(), pageSize: num() }),
      summary: "List invoices",
      callers: ["invoice list"],
    }),
    getInvoiceListSummary: proc({ method: "GET", path: "/invoices/summary", output: counted, summary: "Invoice counts", callers: [] }),
    searchReferentFiscalInvoices: proc({ method: "GET", path: "/invoices/referent-lookup", output: counted, summary: "Referent search", callers: [] }),
    getInvoice: proc({ method: "GET", path: "/invoices/:id", input: obj({ id: text() }), output: invoiceHeader, summary: "One invoice", callers: ["invoice detail"] }),
    duplicateInvoice: proc({ method: "POST", path: "/invoices/:id/duplicate", input: obj({ id: text() }), output: invoiceHeader, summary: "Copy an invoice", callers: ["invoice detail"] }),
    updateInvoiceNote: proc({
      method: "PUT",
      path: "/invoices/:id/note",
      input: obj({
        id: text(),
        note: text().trim().min(1, "The note is empty.").nullable(),
        amount: num().nullable().optional(),
        remindAt: dateTime().nullable().optional(),
        lines: list(num().nullable()).optional(),
        tags: list(text()).optional(),
        pairs: list(any()).optional(),
      }),
      output: invoiceHeader,
      summary: "Change the note",
      callers: [],
    }),
    getNextProductCode: proc({ method: "GET", path: "/products/next-code", output: counted, summary: "Next product code", callers: [] }),
    getProduct: proc({ method: "GET", path: "/products/:id", input: obj({ id: text() }), output: counted, summary: "One product", callers: [] }),
  }),
  group("engagements", "/engagements", "engagements", {
    list: proc({
      method: "GET",
      path: "/",
      input: obj({ search: text().optional(), includeArchived: z.boolean().optional(), limit: numericText(whole().min(1).max(500)).optional() }),
      output: obj({ items: list(any()), total: num() }),
      summary: "List engagements",
      callers: ["engagements"],
    }),
    listMembers: proc({ method: "GET", path: "/members", output: counted, summary: "Members", callers: [] }),
    getSettings: proc({ method: "GET", path: "/settings", output: counted, summary: "Settings", callers: [] }),
    get: proc({
      method: "GET",
      path: "/{id}",
      input: obj({ id: text() }),
      output: counted,
      errors: { NOT_FOUND: { status: 404 }, CONFLICT: { status: 409 } },
      summary: "One engagement",
      callers: [],
    }),
    remove: proc({ method: "DELETE", path: "/{id}", input: obj({ id: text(), reason: text() }), output: obj({ success: always(true), id: text() }), summary: "Delete", callers: [] }),
  }),
  group(
    "banking",
    "/banking",
    "banking",
    {
      getBankStatement: proc({ method: "GET", path: "/bank-statements/{id}", input: obj({ id: text() }), output: counted, summary: "One statement", callers: [] }),
    },
    { NOT_FOUND: { status: 404, message: "Bank statement not found." } },
  ),
  group("events", "/events", "events", {
    getEvLocationVenueMapStatus: proc({ method: "GET", path: "/locations/venue-map-status", output: counted, summary: "Venue map status", callers: [] }),
    getEvLocation: proc({ method: "GET", path: "/locations/{id}", input: obj({ id: text() }), output: counted, summary: "One location", callers: [] }),
    searchEvReservations: proc({ method: "GET", path: "/reservations/v2/search", output: counted, summary: "Search reservations", callers: [] }),
    getEvReservation: proc({ method: "GET", path: "/reservations/v2/{id}", input: obj({ id: text() }), output: counted, summary: "One reservation", callers: [] }),
  }),
  group("settings", "/settings", "settings", {
    createBankAccount: proc({
      path: "/bank-accounts",
      input: obj({ accountNumber: text().trim().min(1), label: text().trim().max(100).nullish(), isDefault: bool().optional() }),
      output: obj({ id: text(), accountNumber: text(), isDefault: bool() }),
      errors: { CONFLICT: { status: 409, message: "This account is already added." } },
      summary: "Add a bank account",
      callers: ["bank accounts"],
    }),
  }),
  benchGroup,
] as const satisfies readonly GroupDef[];

export const fixtureContract = defineContract(fixtureGroups);

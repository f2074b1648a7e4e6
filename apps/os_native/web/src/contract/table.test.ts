// Checks over the contract table itself: the data against the published contract's figures, so a
// procedure dropped, copied or put on the wrong path or method shows here.
import { describe, expect, it } from "vitest";

import type { z } from "../core/zod";
import type { Procedure } from "./dsl";
import { contract } from "./index";
import { ListFilter } from "./shared";
import { defOf, unwrap } from "./testing/reflect";
import { tableFaults } from "./testing/tableChecks";

// The contract's groups in order: key, prefix, tag and number of procedures.
const GROUPS: readonly [key: string, prefix: string, tag: string, count: number][] = [
  ["organizations", "/organizations", "organization", 39],
  ["ai", "/ai", "ai", 11],
  ["subscriptions", "/subscriptions", "subscription", 6],
  ["jobs", "/jobs", "jobs", 1],
  ["pos", "/pos", "pos", 56],
  ["engagements", "/engagements", "engagements", 11],
  ["tasks", "/tasks", "tasks", 8],
  ["payments", "/payments", "payments", 11],
  ["banking", "/banking", "banking", 16],
  ["documents", "/documents", "documents", 4],
  ["events", "/events", "events", 82],
  ["settings", "/settings", "settings", 40],
  ["taxonomy", "/taxonomy", "taxonomy", 7],
  ["telemetry", "/telemetry", "telemetry", 1],
  ["menu", "/menu", "menu", 1],
  ["features", "/features", "features", 3],
  ["storage", "/storage", "storage", 2],
  ["user", "/user", "user", 3],
  ["websites", "/websites", "websites", 12],
];

const procedures = [...contract.procedures.values()];

const PRIMITIVES = new Set(["string", "number", "int", "boolean", "enum", "literal", "date"]);

function primitive(schema: z.ZodType): boolean {
  const d = defOf(unwrap(schema));
  return PRIMITIVES.has(d.type) || (d.type === "union" && (d.options ?? []).every(primitive));
}

// What a GET may carry in its query: primitives, lists of them, filters and free maps.
function queryLeafProblem(schema: z.ZodType): string | null {
  const s = unwrap(schema);
  const d = defOf(s);
  if (primitive(s) || d.type === "custom") {
    return null;
  }
  if (d.type === "array" && d.element) {
    return primitive(d.element) || unwrap(d.element) === ListFilter ? null : "a list of records";
  }
  return `a ${d.type}`;
}

function inputShape(p: Procedure): Record<string, z.ZodType> | null {
  if (p.input === undefined) {
    return null;
  }
  return defOf(unwrap(p.input)).shape ?? null;
}

describe("the contract table", () => {
  it("holds the 19 groups in the contract's order with their prefixes and tags", () => {
    expect(contract.groups.map((g) => [g.key, g.prefix, g.tag])).toEqual(GROUPS.map((g) => g.slice(0, 3)));
  });

  it.each(GROUPS)("group %s (%s, tag %s) holds %i procedures", (key, _prefix, _tag, count) => {
    expect(procedures.filter((p) => p.group === key)).toHaveLength(count);
  });

  it("holds 314 procedures: 127 GET, 139 POST, 18 PUT, 7 PATCH and 23 DELETE", () => {
    const byMethod = Object.fromEntries(["GET", "POST", "PUT", "PATCH", "DELETE"].map((m) => [m, procedures.filter((p) => p.method === m).length]));
    expect(byMethod).toEqual({ GET: 127, POST: 139, PUT: 18, PATCH: 7, DELETE: 23 });
    expect(procedures).toHaveLength(314);
  });

  it.each([
    ["payments.listPayments", "GET"],
    ["payments.createPayment", "POST"],
    ["engagements.list", "GET"],
    ["engagements.create", "POST"],
    ["tasks.list", "GET"],
    ["tasks.create", "POST"],
  ])("normalises the bare '/' path of %s (%s) to its group's prefix", (id, method) => {
    const p = contract.procedure(id);
    expect([p.method, p.path]).toEqual([method, `/${p.group}`]);
  });

  it("gives no two procedures one route, names an input field with every path parameter, and sends GET inputs a query can carry", () => {
    expect(tableFaults(contract)).toEqual([]);
  });

  it("puts in a GET query only primitives, lists of primitives, filters and maps, never nested records", () => {
    const problems = procedures
      .filter((p) => p.method === "GET" && p.input !== undefined)
      .flatMap((p) => {
        const shape = inputShape(p);
        if (shape === null && defOf(unwrap(p.input as z.ZodType)).type === "custom") {
          return [];
        }
        if (shape === null) {
          return [`${p.id}: the input is not an object`];
        }
        return Object.entries(shape).flatMap(([field, schema]) => {
          const problem = queryLeafProblem(schema);
          return problem === null ? [] : [`${p.id}.${field}: ${problem}`];
        });
      });
    expect(problems).toEqual([]);
  });

  it.each([
    ["/pos/invoices/summary", "pos.getInvoiceListSummary"],
    ["/pos/invoices/referent-lookup", "pos.searchReferentFiscalInvoices"],
    ["/pos/products/next-code", "pos.getNextProductCode"],
    ["/pos/invoices/inv-1", "pos.getInvoice"],
    ["/pos/products/p-1", "pos.getProduct"],
    ["/payments", "payments.listPayments"],
    ["/payments/pay-1", "payments.getPayment"],
    ["/engagements", "engagements.list"],
    ["/engagements/members", "engagements.listMembers"],
    ["/engagements/settings", "engagements.getSettings"],
    ["/engagements/e-1", "engagements.get"],
    ["/tasks", "tasks.list"],
    ["/tasks/time", "tasks.listTime"],
    ["/events/locations/venue-map-status", "events.getEvLocationVenueMapStatus"],
    ["/events/locations/loc-1", "events.getEvLocation"],
    ["/events/reservations/v2/search", "events.searchEvReservations"],
    ["/events/reservations/v2/r-1", "events.getEvReservation"],
  ])("routes GET %s to %s", (path, id) => {
    expect(contract.route("GET", path)?.procedure.id).toBe(id);
  });

  it("scopes the error entries of the settings group and its procedures", () => {
    const errors = (id: string) => contract.procedure(id).errors;
    expect(errors("settings.createBankAccount")).toEqual({
      INPUT_VALIDATION_FAILED: { status: 422 },
      UNAUTHORIZED: { status: 401, message: "Missing user session. Please log in!" },
      FORBIDDEN: { status: 403, message: "You do not have enough permission to perform this action." },
      NOT_FOUND: { status: 404 },
      CONFLICT: { status: 409, message: "This account is already added." },
    });
    expect(errors("settings.deleteBankAccount").NOT_FOUND).toEqual({ status: 404, message: "Bank account not found." });
    expect(errors("settings.revokeApiKey").NOT_FOUND).toEqual({ status: 404, message: "API key not found." });
    expect(Object.keys(errors("pos.getInvoice"))).toEqual(["INPUT_VALIDATION_FAILED", "UNAUTHORIZED", "FORBIDDEN"]);
  });

  const GLOBAL = {
    INPUT_VALIDATION_FAILED: { status: 422 },
    UNAUTHORIZED: { status: 401, message: "Missing user session. Please log in!" },
    FORBIDDEN: { status: 403, message: "You do not have enough permission to perform this action." },
  };
  const PAYMENT = {
    NOT_FOUND: { status: 404, message: "Payment not found." },
    BAD_REQUEST: { status: 400, message: "Invalid payment request." },
    BANK_ERROR: { status: 502, message: "The bank rejected the request." },
  };

  // Where the contract's summary and a group's own text scope an entry differently, the group's holds.
  it.each<[string, Record<string, { status: number; message?: string }>]>([
    ["banking.getBankStatement", { ...GLOBAL, NOT_FOUND: { status: 404, message: "Bank statement not found." } }],
    ["banking.listBankStatements", { ...GLOBAL, NOT_FOUND: { status: 404 } }],
    ["payments.listPayments", GLOBAL],
    ["payments.getIntesaSettings", GLOBAL],
    ["payments.getPayment", { ...GLOBAL, ...PAYMENT }],
    ["payments.createPayment", { ...GLOBAL, ...PAYMENT }],
    ["engagements.create", { ...GLOBAL, NOT_FOUND: { status: 404 }, CONFLICT: { status: 409 } }],
    ["tasks.create", { ...GLOBAL, NOT_FOUND: { status: 404 }, CONFLICT: { status: 409 } }],
    ["tasks.deleteTime", { ...GLOBAL, NOT_FOUND: { status: 404 }, CONFLICT: { status: 409 } }],
    ["engagements.list", GLOBAL],
    ["engagements.listMembers", GLOBAL],
    ["tasks.listTime", GLOBAL],
  ])("merges the error map of %s", (id, expected) => {
    expect(contract.procedure(id).errors).toEqual(expected);
  });

  const websites = [
    "listTemplates",
    "checkSlug",
    "listMySites",
    "getMySite",
    "createSite",
    "retryBootstrap",
    "deleteSite",
    "listAllSites",
    "searchOrganizations",
    "assignSite",
    "createSiteForOrganization",
    "restoreSite",
  ];
  const PAGORIN = { PAGORIN_UNAVAILABLE: { status: 502, message: "The website service could not be reached." } };
  const OWNER = { FORBIDDEN: { status: 403, message: "Only the organization owner manages websites." } };
  const SITE = { SITE_NOT_FOUND: { status: 404, message: "Website not found." } };
  const ORGANIZATION = { ORGANIZATION_NOT_FOUND: { status: 404, message: "Organization not found." } };
  const CREATE = {
    TORBOT_UNAVAILABLE: { status: 502, message: "The AI service could not be reached." },
    SITE_LIMIT_REACHED: { status: 409, message: "The organization has as many websites as its plan allows." },
    SLUG_TAKEN: { status: 409, message: "This address is already in use." },
    SLUG_INVALID: { status: 400, message: "This address cannot be used." },
    DOMAIN_INVALID: { status: 400, message: "This domain cannot be used." },
    TEMPLATE_NOT_FOUND: { status: 404, message: "Template not found." },
  };

  it.each<[string, Record<string, { status: number; message?: string }>]>([
    ["websites.deleteSite", { ...GLOBAL, ...PAGORIN, ...OWNER, ...SITE, NAME_MISMATCH: { status: 400, message: "The typed name does not match the website name." } }],
    ["websites.searchOrganizations", GLOBAL],
    ["websites.listAllSites", { ...GLOBAL, ...PAGORIN }],
    ["websites.restoreSite", { ...GLOBAL, ...PAGORIN, ...SITE }],
    ["websites.assignSite", { ...GLOBAL, ...PAGORIN, ...SITE, ...ORGANIZATION }],
    ["websites.createSite", { ...GLOBAL, ...PAGORIN, ...OWNER, ...CREATE }],
    ["websites.createSiteForOrganization", { ...GLOBAL, ...PAGORIN, ...CREATE, ...ORGANIZATION }],
    [
      "websites.retryBootstrap",
      {
        ...GLOBAL,
        ...PAGORIN,
        ...OWNER,
        ...SITE,
        TORBOT_UNAVAILABLE: CREATE.TORBOT_UNAVAILABLE,
        BOOTSTRAP_EXHAUSTED: { status: 409, message: "The website was already generated, or no attempts remain." },
      },
    ],
    ["websites.listTemplates", { ...GLOBAL, ...PAGORIN, ...OWNER }],
  ])("merges the websites error map of %s", (id, expected) => {
    expect(contract.procedure(id).errors).toEqual(expected);
  });

  it("marks the procedures no screen calls", () => {
    const uncalled = procedures.filter((p) => p.callers.length === 0).map((p) => p.id);
    const events = [
      // Sections and seats are written as a whole by the venue-map import.
      "getEvSection",
      "createEvSection",
      "updateEvSection",
      "deleteEvSection",
      "getEvSeat",
      "createEvSeat",
      "updateEvSeat",
      "deleteEvSeat",
      "createEvPriceZone",
      "updateEvPriceZone",
      "deleteEvPriceZone",
      "listEvSeatPriceOverrides",
      "upsertEvSeatPriceOverride",
      "deleteEvSeatPriceOverride",
      "createEvPaymentType",
      "deleteEvPaymentType",
      "listEvDiscounts",
      "createEvDiscount",
      "updateEvDiscount",
      "deleteEvDiscount",
      "validateEvPromoCode",
      "getEvDisplayPricingGrid",
      "createEvReservation",
      "updateEvReservation",
      "getEvReservation",
      "searchEvReservations",
      "updateEvSeatReservationHolder",
      // The embed kit's.
      ...procedures.filter((p) => p.group === "events" && p.name.startsWith("sdk")).map((p) => p.name),
    ];
    expect(events.filter((name) => name.startsWith("sdk"))).toHaveLength(14);
    expect(uncalled.sort()).toEqual(
      [
        "organizations.checkCompanyId",
        "organizations.validateSefCredentials",
        "user.completeSettingsOnboarding",
        "subscriptions.updateOrganizationSubscription",
        "subscriptions.checkFeature",
        "features.getRouteFeatureMappings",
        "pos.subscribeForSefNotifications",
        "documents.regenerateInvoicePdf",
        "documents.regenerateFiscalReceiptPdf",
        "pos.getJobStatus",
        "pos.getFiscalStatus",
        "pos.getFiscalQrCode",
        "pos.getProduct",
        "pos.updateAdvanceOrder",
        "payments.createPayment",
        "payments.listPayments",
        "payments.getPayment",
        "payments.submitIntesaReturn",
        "payments.refreshPayment",
        "payments.capturePayment",
        "payments.voidPayment",
        "payments.refundPayment",
        "taxonomy.getTerm",
        "taxonomy.listEntityTerms",
        "ai.listConversations",
        "ai.getConversation",
        "ai.deleteConversation",
        ...websites.map((name) => `websites.${name}`),
        ...events.map((name) => `events.${name}`),
      ].sort(),
    );
  });
});

import { describe, expect, expectTypeOf, it } from "vitest";

import { defineContract, group, merge, normalisePath, proc } from "./dsl";
import {
  any,
  dateTime,
  dateTimeLenient,
  decimalText,
  INVALID_DATE,
  list,
  map,
  minorUnits,
  minorUnitsInput,
  numericText,
  obj,
  text,
  whole,
  type MinorUnits,
} from "./schema";
import { fixtureContract } from "./testing/fixtureContract";
import { tableFaults } from "./testing/tableChecks";

describe("the descriptor table", () => {
  it("normalises paths and finds their parameters in both notations", () => {
    expect(normalisePath("/engagements//")).toBe("/engagements");
    expect(normalisePath("//")).toBe("/");
    const toggle = fixtureContract.procedure("subscriptions.toggleOrganizationFeature");
    expect(toggle.path).toBe("/subscriptions/organization/:organizationId/feature/:featureId/toggle");
    expect(toggle.params).toEqual(["organizationId", "featureId"]);
    expect(fixtureContract.procedure("engagements.get").params).toEqual(["id"]);
    expect(fixtureContract.procedure("engagements.list").path).toBe("/engagements");
    expect(fixtureContract.procedure("settings.createBankAccount").method).toBe("POST");
  });

  it("merges error maps: global, then group, then procedure", () => {
    const global = ["INPUT_VALIDATION_FAILED", "UNAUTHORIZED", "FORBIDDEN"];
    expect(Object.keys(fixtureContract.procedure("pos.getInvoice").errors)).toEqual(global);
    expect(fixtureContract.procedure("banking.getBankStatement").errors.NOT_FOUND).toEqual({ status: 404, message: "Bank statement not found." });
    expect(fixtureContract.procedure("settings.createBankAccount").errors.CONFLICT).toEqual({ status: 409, message: "This account is already added." });
    const c = defineContract([
      group("websites", "/websites", "websites", {
        deleteSite: proc({ method: "DELETE", path: "/{id}", input: obj({ id: text() }), output: obj({}), errors: { FORBIDDEN: { status: 403, message: "Only the organization owner manages websites." } }, summary: "", callers: [] }),
      }, { FORBIDDEN: { status: 403, message: "group" }, PAGORIN_UNAVAILABLE: { status: 502 } }),
    ]);
    expect(c.procedure("websites.deleteSite").errors).toEqual({
      INPUT_VALIDATION_FAILED: { status: 422 },
      UNAUTHORIZED: { status: 401, message: "Missing user session. Please log in!" },
      FORBIDDEN: { status: 403, message: "Only the organization owner manages websites." },
      PAGORIN_UNAVAILABLE: { status: 502 },
    });
  });

  it("routes static segments before parameters, and '/x/' as '/x'", () => {
    const routes: [string, string, string][] = [
      ["GET", "/pos/invoices/summary", "pos.getInvoiceListSummary"],
      ["GET", "/pos/invoices/referent-lookup", "pos.searchReferentFiscalInvoices"],
      ["GET", "/pos/invoices/i-1", "pos.getInvoice"],
      ["GET", "/pos/products/next-code", "pos.getNextProductCode"],
      ["GET", "/events/locations/venue-map-status", "events.getEvLocationVenueMapStatus"],
      ["GET", "/events/reservations/v2/search", "events.searchEvReservations"],
      ["GET", "/engagements/members", "engagements.listMembers"],
      ["GET", "/engagements/settings", "engagements.getSettings"],
      ["GET", "/engagements/", "engagements.list"],
      ["DELETE", "/engagements/e%201", "engagements.remove"],
    ];
    expect(routes.map(([m, p]) => fixtureContract.route(m, p)?.procedure.id)).toEqual(routes.map((r) => r[2]));
    expect(fixtureContract.route("DELETE", "/engagements/e%201")?.params).toEqual({ id: "e 1" });
    expect(fixtureContract.route("POST", "/pos/invoices/i-1")).toBeNull();
  });

  it("refuses a procedure or a group declared twice", () => {
    const p = proc({ path: "/a", output: obj({}), summary: "", callers: [] });
    expect(() => merge({ a: p }, { a: p })).toThrow("procedure a is declared twice");
    expect(() => defineContract([group("g", "/g", "g", { a: p }), group("g", "/g", "g", {})])).toThrow("group g is declared twice");
  });
});

describe("the value notation", () => {
  it.each([
    ["an ISO date-time", dateTime(), "2025-01-31T10:00:00.000+01:00", new Date("2025-01-31T09:00:00Z")],
    ["a date only", dateTime(), "2025-01-31", new Date("2025-01-31")],
    ["decimal text stays text", decimalText(), "1234.50", "1234.50"],
    ["numeric text", numericText(whole().min(1)), "7", 7],
    ["a map passes unchecked", map(text()), { a: 1, b: { c: [] } }, { a: 1, b: { c: [] } }],
  ] as const)("%s", (_name, schema, input, expected) => {
    expect(schema.parse(input)).toEqual(expected);
  });

  it.each(["31.01.2025", "1", "2025-13-45T99:00", ""])("refuses the date-time %j with its message", (input) => {
    const result = dateTime().safeParse(input);
    expect(result.success).toBe(false);
    expect(result.error?.issues[0]?.message).toBe(INVALID_DATE);
  });
});

describe("value primitives", () => {
  it("reads a lenient date-time as a Date when it parses and keeps the text when it does not", () => {
    expect(dateTimeLenient().parse("2025-03-01T09:30:00Z")).toEqual(new Date("2025-03-01T09:30:00Z"));
    expect(dateTimeLenient().parse("sometime in March")).toBe("sometime in March");
  });

  it("keeps minor units apart from major-unit numbers and decimal text", () => {
    const amount = minorUnits().parse(150050);
    expect(amount).toBe(150050);
    expectTypeOf(amount).toEqualTypeOf<MinorUnits>();
    expectTypeOf<number>().not.toMatchTypeOf<MinorUnits>();
    expectTypeOf(decimalText().parse("1500.50")).not.toMatchTypeOf<MinorUnits>();
    expect([minorUnitsInput().safeParse(1.5).success, minorUnitsInput().safeParse(-1).success, minorUnitsInput().safeParse("100").success]).toEqual([false, false, false]);
  });
});

describe("the checks over a table", () => {
  it("find no fault in the fixture table", () => {
    expect(tableFaults(fixtureContract)).toEqual([]);
  });

  it("find a shared route, a parameter without its field and a GET input a query cannot carry", () => {
    const out = obj({});
    const broken = defineContract([
      group("pos", "/pos", "pos", {
        getInvoice: proc({ method: "GET", path: "/invoices/:id", input: obj({ id: text() }), output: out, summary: "", callers: [] }),
        getOrder: proc({ method: "GET", path: "/invoices/{orderId}", input: obj({ id: text() }), output: out, summary: "", callers: [] }),
        search: proc({ method: "GET", path: "/search", input: obj({ payload: any(), ok: list(text()) }), output: out, summary: "", callers: [] }),
        byIds: proc({ method: "GET", path: "/by-ids", input: list(text()), output: out, summary: "", callers: [] }),
        // A free map's keys are the query's.
        gatewayReturn: proc({ method: "GET", path: "/return", input: map(any()).optional(), output: out, summary: "", callers: [] }),
      }),
    ]);
    expect(tableFaults(broken)).toEqual([
      "pos.getInvoice and pos.getOrder share the route GET /pos/invoices/:",
      "pos.getOrder: the path parameter orderId is not an input field",
      "pos.search: payload is unknown, which a query cannot carry",
      "pos.byIds: a GET input must be an object",
    ]);
  });
});

import { describe, expect, it } from "vitest";

import { fillFromRegisters, type AprAnswer, type FreeDetails } from "./fill";
import { clearRows, completeness, COUNTRY_CODES, countryChoices, EMPTY_ORG_FORM, fieldErrors, firstErrorField, logoProblem, orgFormOf, sizeText, updateInput, validAccount, type OrgForm } from "./rules";

const PIB = "101234569";
const form = (patch: Partial<OrgForm> = {}): OrgForm => ({ ...EMPTY_ORG_FORM, name: "Test d.o.o.", ...patch });

describe("the organisation form's checks", () => {
  it.each([
    ["companyRegistrationId", "1234567", "companyRegistrationIdFormat"],
    ["companyRegistrationId", "12345678", undefined],
    ["companyRegistrationId", " 12345678 ", undefined],
    ["country", "rs", undefined],
    ["country", "XX", "countryFormat"],
    ["bankAccount", "RS35 2600 0560 1001 6113 79", undefined],
    ["bankAccount", "RS35 2600 0560 1001 6113 78", "bankAccountFormat"],
    ["bankAccount", "160-0000000000000-00", undefined],
    ["bankAccount", "16000000000000000", "bankAccountFormat"],
    ["email", "a@b.c", "emailFormat"],
    ["email", "a@b.rs", undefined],
    ["name", "   ", "nameRequired"],
  ] as const)("%s %j gives %s", (field, value, code) => {
    expect(fieldErrors(form({ [field]: value }))[field]).toBe(code);
  });

  it("takes IBANs of other lengths and lower case by the same mod 97 rule", () => {
    expect(validAccount("de89 3704 0044 0532 0130 00")).toBe(true);
    expect(validAccount("DE89 3704 0044 0532 0130 01")).toBe(false);
    expect(validAccount("GB82WEST12345698765432")).toBe(true);
  });

  it("focuses the first wrong field in the page's order", () => {
    expect(firstErrorField(fieldErrors(form({ name: "", email: "x", bankAccount: "1" })))).toBe("name");
    expect(firstErrorField(fieldErrors(form({ email: "x", country: "QQ" })))).toBe("country");
    expect(firstErrorField(fieldErrors(form()))).toBeNull();
  });
});

describe("the organisation form's data", () => {
  it("shows a null as the empty text and sends trimmed values, empty as null, the name only when not empty", () => {
    expect(orgFormOf({ name: "A", city: null }).city).toBe("");
    expect(updateInput(form({ name: "  Nova firma  ", city: "", street: " Ulica 1 " }))).toEqual({
      name: "Nova firma",
      registrationName: null,
      companyRegistrationId: null,
      street: "Ulica 1",
      city: null,
      postalCode: null,
      country: null,
      email: null,
      bankAccount: null,
    });
    expect("name" in updateInput(form({ name: " " }))).toBe(false);
  });

  it("lists the account as required and the placeholder name, street and city as recommended", () => {
    expect(completeness(form({ name: `Company ${PIB}` }), PIB)).toEqual({ required: ["bankAccount"], recommended: ["name", "street", "city"] });
    expect(completeness(form({ bankAccount: "x", street: "s", city: "c" }), PIB)).toEqual({ required: [], recommended: [] });
  });

  it("has the 249 country codes, labelled in the locale and sorted by label", () => {
    expect(COUNTRY_CODES).toHaveLength(249);
    expect(new Set(COUNTRY_CODES).size).toBe(249);
    const en = countryChoices("en");
    expect(en.find((c) => c.code === "RS")?.label).toBe("Serbia");
    expect(countryChoices("sr-Latn").find((c) => c.code === "DE")?.label).toBe("Nemačka");
    const labels = en.map((c) => c.label);
    expect(labels).toEqual([...labels].sort(new Intl.Collator("en").compare));
  });

  it.each([
    [2.5 * 1024 * 1024, "image/png", "tooLarge", { unit: "mb", size: "2.5" }],
    [2 * 1024 * 1024, "image/png", null, { unit: "mb", size: "2" }],
    [1000, "image/svg+xml", "wrongType", { unit: "kb", size: "1" }],
    [300, "", null, { unit: "kb", size: "1" }],
    [150 * 1024, "image/webp", null, { unit: "kb", size: "150" }],
  ] as const)("a logo of %i bytes and type %j: %s, shown as %j", (size, type, problem, shown) => {
    expect(logoProblem({ size, type })).toBe(problem);
    expect(sizeText(size)).toEqual(shown);
  });

  it("lists the eight clear-data rows in order and sums every other table", () => {
    const rows = clearRows({ pos_invoice: 4, ev_event: 1, activity_log: 3, pos_invoice_item: 9 });
    expect(rows.map((r) => r.key)).toEqual(["ev_event", "ev_ticket", "ev_reservation", "pos_invoice", "pos_product", "business_partner", "file_attachment", "ai_conversation", "other"]);
    expect(rows.find((r) => r.key === "other")?.count).toBe(12);
    expect(rows.find((r) => r.key === "pos_invoice")?.count).toBe(4);
  });
});

describe("fill from the registers", () => {
  const full = { name: "Firma d.o.o.", companyId: PIB, registrationName: "Firma DOO Novi Sad", companyRegistrationId: "21234567", street: "Bulevar 1", city: "Novi Sad", postalCode: "21000", country: "RS", email: null, bankAccount: null };
  const run = (free: FreeDetails, apr: AprAnswer | Error, start: OrgForm, aprCalls: (string | undefined)[] = []) =>
    fillFromRegisters(PIB, start, {
      details: async () => free,
      apr: async (n) => {
        aprCalls.push(n);
        if (apr instanceof Error) throw apr;
        return apr;
      },
    });

  it("takes the registry's answer without asking APR, filling only empty fields and the placeholder name", async () => {
    const calls: (string | undefined)[] = [];
    const out = await run({ ...full, source: "registry" }, { ok: false, reason: "not_found" }, form({ name: `Company ${PIB}`, city: "Beograd" }), calls);
    expect(calls).toEqual([]);
    expect(out.kind).toBe("filled");
    if (out.kind === "filled") {
      expect(out.values.name).toBe("Firma d.o.o.");
      expect(out.values.city).toBe("Beograd");
      expect(out.values.street).toBe("Bulevar 1");
      expect(out.count).toBe(6);
      expect(out.note).toBeNull();
    }
  });

  it.each([
    ["no_registration_number", { key: "noRegistrationNumber" }],
    ["not_configured", { key: "notConfigured" }],
    ["quota_exhausted", { key: "quotaExhausted" }],
    ["not_found", { key: "notFound" }],
    ["upstream_error", { key: "upstreamError" }],
    ["tin_mismatch", { key: "tinMismatch", values: { number: "21234567" } }],
  ])("APR refusing with %s keeps its note beside the free details without a street", async (reason, note) => {
    const free: FreeDetails = { name: "Firma", companyId: PIB, companyRegistrationId: "21234567", city: "Novi Sad", source: "open_data" };
    const calls: (string | undefined)[] = [];
    const out = await run(free, { ok: false, reason }, form(), calls);
    expect(calls).toEqual(["21234567"]);
    expect(out).toMatchObject({ kind: "filled", count: 2, note });
  });

  it("asks APR with the typed number first, and a failed call gives the upstream note", async () => {
    const calls: (string | undefined)[] = [];
    const out = await run({ name: "x", companyId: PIB, source: null }, new Error("network"), form({ companyRegistrationId: "31234567" }), calls);
    expect(calls).toEqual(["31234567"]);
    expect(out).toEqual({ kind: "none", note: { key: "upstreamError" } });
  });

  it("uses APR's details over the free ones, and reports nothing new when every field is filled", async () => {
    const typed = form({ name: "Moja firma", registrationName: "r", companyRegistrationId: "21234567", street: "s", city: "c", postalCode: "p", country: "RS" });
    const out = await run({ name: "x", companyId: PIB, source: "sef" }, { ok: true, details: full }, typed);
    expect(out).toEqual({ kind: "nothing", note: null });
  });

  it("never overwrites a typed field and asks APR without a number when none is 8 digits", async () => {
    const calls: (string | undefined)[] = [];
    const out = await run({ name: "x", companyId: PIB, source: null }, { ok: true, details: { ...full, street: null } }, form({ companyRegistrationId: "123" }), calls);
    expect(calls).toEqual([undefined]);
    expect(out).toMatchObject({ kind: "filled", note: { key: "noStreet" } });
    if (out.kind === "filled") {
      expect(out.values.name).toBe("Test d.o.o.");
      expect(out.values.companyRegistrationId).toBe("123");
    }
  });
});

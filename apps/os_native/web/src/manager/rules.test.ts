import { describe, expect, it, vi } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { importRegistryInBatches, RegistryImportStopped } from "../partners/registry";
import { createRegistryCompany, type RegistryCreateCalls } from "./registryCalls";
import { accountInitials, accountReasonKey, aprReasonKey, changedTicks, lastActivity, lastActivityText, registryFieldsOf, slashDate, slashDateTime, sortedAprGroups, ticksFor, validEmail, validName, validPassword } from "./rules";

describe("last activity", () => {
  // A Monday afternoon, local time.
  const now = new Date(2026, 11, 28, 15, 30);
  const minutes = (n: number) => new Date(now.getTime() - n * 60_000);
  it.each([
    ["no time", null, "en", "no activity yet"],
    ["an invalid time", "soon", "en", "no activity yet"],
    ["9 minutes ago", minutes(9), "en", "active now"],
    ["11 minutes ago", minutes(11), "en", "11 minutes ago"],
    ["59 minutes ago", minutes(59), "en", "59 minutes ago"],
    ["earlier the same day", new Date(2026, 11, 28, 9, 0), "en", "6 hours ago"],
    ["late yesterday, 2 hours ago", new Date(2026, 11, 27, 23, 0), "en", "yesterday"],
    ["29 days ago", new Date(2026, 10, 29, 12, 0), "en", "29 days ago"],
    ["31 days ago", new Date(2026, 10, 27, 12, 0), "en", "Nov 27, 2026"],
    ["11 minutes ago in Serbian", minutes(11), "sr-Latn-RS", "pre 11 minuta"],
  ])("%s", (_name, at, locale, text) => {
    expect(lastActivityText(lastActivity(at, now), locale, { never: "no activity yet", now: "active now" })).toBe(text);
  });
});

describe("the feature ticks", () => {
  const features = ["f-pos", "f-events", "f-ai", "f-manager"];
  const plans = { basic: ["f-pos"], full: ["f-pos", "f-events", "f-ai"] };
  const organisation = [
    { id: "f-pos", enabled: true, source: "plan" },
    { id: "f-ai", enabled: false, source: "override" },
    { id: "f-manager", enabled: true, source: "override" },
  ];

  it("take an override's value, else the plan's membership, and are rebuilt for another plan", () => {
    expect(ticksFor(features, plans.basic, organisation)).toEqual({ "f-pos": true, "f-events": false, "f-ai": false, "f-manager": true });
    expect(ticksFor(features, plans.full, organisation)).toEqual({ "f-pos": true, "f-events": true, "f-ai": false, "f-manager": true });
  });

  it("send only the ticks that differ from the rebuilt state, in the features' order", () => {
    const start = ticksFor(features, plans.full, organisation);
    expect(changedTicks(features, start, start)).toEqual([]);
    const now = { ...start, "f-manager": false, "f-ai": true };
    expect(changedTicks(features, start, now)).toEqual([
      { featureId: "f-ai", enabled: true },
      { featureId: "f-manager", enabled: false },
    ]);
  });
});

describe("the registry import", () => {
  const rows = Array.from({ length: 1234 }, (_, i) => ({ tin: String(100000000 + i) }));

  it("sends 1,234 rows as 500, 500 and 234", async () => {
    const sizes: number[] = [];
    await expect(importRegistryInBatches(rows, async (items) => (sizes.push(items.length), { imported: items.length }))).resolves.toBe(1234);
    expect(sizes).toEqual([500, 500, 234]);
  });

  it("reports 500 imported when the second batch fails", async () => {
    let calls = 0;
    const run = importRegistryInBatches(rows, async (items) => {
      calls += 1;
      if (calls === 2) throw new Error("Gateway timeout");
      return { imported: items.length };
    });
    await expect(run).rejects.toBeInstanceOf(RegistryImportStopped);
    await expect(run).rejects.toMatchObject({ imported: 500 });
    expect(calls).toBe(2);
  });
});

describe("the raw APR groups", () => {
  it("are listed in number order", () => {
    expect(sortedAprGroups({ "10": {}, "2": {}, "1": {} }).map(([name]) => name)).toEqual(["1", "2", "10"]);
  });
});

describe("the registry row form", () => {
  const t = translations("settings", "en");
  const calls = (): RegistryCreateCalls & { upsert: ReturnType<typeof vi.fn>; addFromApr: ReturnType<typeof vi.fn> } => ({
    upsert: vi.fn(async () => ({ success: true })),
    addFromApr: vi.fn(async () => ({ ok: true as const, company: { name: "Sever Trgovina d.o.o.", tin: "111555001" } })),
  });
  const fields = (more: Record<string, string>) => registryFieldsOf({ tin: " 111555001 ", ...more });

  it.each(["2155500", "215550011", "2155500a", ""])("refuses the matični broj %j before any call", async (number) => {
    const c = calls();
    await expect(createRegistryCompany({ manual: false, fields: fields({ companyRegistrationId: number }) }, c, t)).rejects.toThrow("Matični broj (8 digits) is required to fetch from APR.");
    expect(c.addFromApr).not.toHaveBeenCalled();
    expect(c.upsert).not.toHaveBeenCalled();
  });

  it("adds from APR by TIN and matični broj, and names both TINs when APR has another", async () => {
    const c = calls();
    await expect(createRegistryCompany({ manual: false, fields: fields({ companyRegistrationId: "21555001" }) }, c, t)).resolves.toBe("Sever Trgovina d.o.o. added from APR.");
    expect(c.addFromApr).toHaveBeenCalledWith({ tin: "111555001", registrationNumber: "21555001" });
    c.addFromApr.mockResolvedValueOnce({ ok: false, reason: "tin_mismatch", aprTin: "111555009" });
    await expect(createRegistryCompany({ manual: false, fields: fields({ companyRegistrationId: "21555001" }) }, c, t)).rejects.toThrow("APR returned TIN 111555009 for this registration number, not 111555001.");
  });

  it("sends the manual fields trimmed, an empty one as null", async () => {
    const c = calls();
    await createRegistryCompany({ manual: true, fields: fields({ name: "  Nova  ", city: "   ", email: "a@b.rs" }) }, c, t);
    expect(c.upsert).toHaveBeenCalledWith({ tin: "111555001", name: "Nova", registrationName: null, companyRegistrationId: null, street: null, city: null, postalCode: null, country: null, email: "a@b.rs", bankAccount: null });
  });

  it("shows dates as dd/mm/yyyy and date-times as dd/mm/yyyy hh:mm", () => {
    expect(slashDate(new Date(2026, 0, 5, 7, 4))).toBe("05/01/2026");
    expect(slashDateTime(new Date(2026, 0, 5, 7, 4))).toBe("05/01/2026 07:04");
    expect(slashDate("not a date")).toBeNull();
  });
});

describe("the refusals' texts", () => {
  it.each([
    ["not_configured", "en", "APR lookups are not set up on the server. "],
    ["invalid_registration_number", "en", "That is not a valid registration number. "],
    ["quota_exhausted", "en", "This month's APR lookups are used up. "],
    ["not_found", "en", "APR has no company with this registration number. "],
    ["inactive", "en", "The company is not active in APR. "],
    ["upstream_error", "en", "APR did not answer properly. "],
    ["something_new", "en", "APR did not answer properly. "],
    ["quota_exhausted", "sr", "Preuzimanja iz APR-a za ovaj mesec su potrošena. "],
  ] as const)("of APR's %s (%s)", (reason, locale, text) => {
    expect(translations("settings", locale)(aprReasonKey(reason), { message: "" })).toBe(text);
  });

  it.each([
    ["create", "email_exists", false, "An account with this e-mail already exists."],
    ["create", "pib_not_confirmed", false, "The company's TIN is not confirmed yet, so it cannot get accounts."],
    ["create", "invalid_role", false, "That role does not exist in this company."],
    ["create", "invalid_role", true, "Could not create the account."],
    ["create", "create_failed", false, "Could not create the account."],
    ["update", "email_exists", false, "An account with this e-mail already exists."],
    ["update", "owner_role_fixed", false, "The owner's role cannot be changed; make another account the owner first."],
    ["update", "not_found", false, "Could not save the account."],
    ["remove", "last_owner", false, "The last owner cannot be removed."],
    ["remove", "self", false, "You cannot remove your own account."],
    ["remove", "not_found", false, "Could not remove the account."],
    ["transfer", "already_owner", false, "Could not change the owner."],
  ] as const)("of the account call %s: %s (from a request: %s)", (call, reason, fromRequest, text) => {
    expect(translations("settings", "en")(accountReasonKey(call, reason, fromRequest))).toBe(text);
  });
});

describe("the account forms' input rules", () => {
  it.each([
    ["a name of 2 characters after trimming", validName("  Al "), true],
    ["a name of 1 character", validName(" A  "), false],
    ["an e-mail with a dotted domain", validEmail("vera@prva.rs"), true],
    ["an e-mail without a full stop after the at sign", validEmail("vera@prva"), false],
    ["an e-mail with a blank", validEmail("ve ra@prva.rs"), false],
    ["an e-mail with two at signs", validEmail("vera@@prva.rs"), false],
    ["a password of 8 characters", validPassword("12345678"), true],
    ["a password of 7 characters", validPassword("1234567"), false],
  ])("%s", (_name, got, expected) => {
    expect(got).toBe(expected);
  });

  it.each([
    ["Vera Vlasnica", "vera@prva.rs", "VV"],
    ["kasa", "kasa@prva.rs", "KA"],
    ["", "luka@prva.rs", "LU"],
  ])("initials of %j (%s) are %s", (name, email, initials) => {
    expect(accountInitials(name, email)).toBe(initials);
  });
});

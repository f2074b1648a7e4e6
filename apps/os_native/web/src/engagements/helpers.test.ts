import { describe, expect, it } from "vitest";

import {
  canLog,
  daysUntil,
  engagementInput,
  engagementRefusal,
  formatHours,
  formatIsoDate,
  formatMinorAmount,
  invoiceAmountMinor,
  loggedMinutes,
  minorAmountToText,
  newEngagementFields,
  parseMinorAmount,
  renewalBadge,
  taskBilling,
  taskQuery,
  todayIsoDate,
  transitionsOf,
  usageTone,
  withType,
  type EngagementStatus,
} from "./helpers";

const NOW = new Date(2026, 2, 10, 23, 30);

function isoIn(days: number): string {
  return todayIsoDate(new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() + days, 8));
}

describe("money in minor units", () => {
  it.each([
    ["1.234,56", 123456],
    ["1,234.56", 123456],
    ["12,5", 1250],
    ["12", 1200],
    ["12 000", 1200000],
    ["", null],
    ["-5", null],
    ["12abc", null],
    ["abc", null],
  ])("parseMinorAmount(%j) is %j", (text, minor) => {
    expect(parseMinorAmount(text)).toBe(minor);
  });

  it.each([
    [150000, "1500"],
    [150050, "1500,50"],
    [null, ""],
  ])("minorAmountToText(%j) is %j", (minor, text) => {
    expect(minorAmountToText(minor)).toBe(text);
  });

  it.each([
    [123456, "RSD", "sr", "1.234,56 RSD"],
    [123456, "EUR", "en", "1,234.56 EUR"],
    [null, "RSD", "sr", "—"],
  ])("formatMinorAmount(%j, %j, %j) is %j", (minor, currency, locale, text) => {
    expect(formatMinorAmount(minor, currency, locale)).toBe(text);
  });

  it("a period's decimal invoice amount becomes minor units only through its own reader", () => {
    expect(invoiceAmountMinor("1500.50")).toBe(150050);
    expect(invoiceAmountMinor(null)).toBeNull();
  });
});

describe("hours and dates", () => {
  it.each([
    [90, "sr", "1,5"],
    [100, "en", "1.67"],
    [0, "en", "0"],
    [null, "en", "0"],
  ])("formatHours(%j, %j) is %j", (minutes, locale, text) => {
    expect(formatHours(minutes, locale)).toBe(text);
  });

  it.each([
    ["2026-03-05", "05/03/2026"],
    ["", "—"],
    [null, "—"],
    ["soon", "soon"],
  ])("formatIsoDate(%j) is %j", (value, text) => {
    expect(formatIsoDate(value)).toBe(text);
  });

  it.each([
    [13, { kind: "in", tone: "warn", days: 13 }],
    [14, { kind: "in", tone: "warn", days: 14 }],
    [20, { kind: "in", tone: "info", days: 20 }],
    [30, { kind: "in", tone: "info", days: 30 }],
    [31, null],
    [-1, { kind: "overdue", tone: "bad" }],
  ])("a renewal %i days away counts %i days and shows %j", (days, badge) => {
    const counted = daysUntil(isoIn(days), NOW);
    expect(counted).toBe(days);
    expect(renewalBadge(counted)).toEqual(badge);
  });

  it("no renewal date shows no badge", () => {
    expect(daysUntil(null, NOW)).toBeNull();
    expect(renewalBadge(null)).toBeNull();
  });
});

describe("the engagement page", () => {
  it.each([
    [48, 60, "warn"],
    [47, 60, null],
    [60, 60, "bad"],
    [70, 60, "bad"],
  ])("%i of %i included hours is tone %j", (used, included, tone) => {
    expect(usageTone(used * 60, included * 60)).toBe(tone);
  });

  it.each<[EngagementStatus, string[]]>([
    ["draft", ["active:activate", "cancelled:cancel"]],
    ["active", ["paused:pause", "completed:complete", "cancelled:cancel"]],
    ["paused", ["active:resume", "completed:complete", "cancelled:cancel"]],
    ["completed", ["active:reopen"]],
    ["cancelled", ["draft:reopen"]],
  ])("the status menu of %s offers %j", (status, entries) => {
    expect(transitionsOf(status).map((t) => `${t.to}:${t.action}`)).toEqual(entries);
  });
});

describe("the engagement form's values", () => {
  const base = newEngagementFields("partner-1", "2026-03-10");

  it("a new one is recurring, periodic and monthly from today", () => {
    expect(base).toMatchObject({ type: "recurring", billingModel: "periodic", billingPeriod: "monthly", startDate: "2026-03-10", autoRenew: false });
  });

  it.each([
    ["1,5", 90],
    ["2", 120],
    ["", null],
    ["-1", null],
    ["x", null],
  ])("includedMinutes from %j hours is %j", (hours, minutes) => {
    expect(engagementInput({ ...base, includedHours: hours }).includedMinutes).toBe(minutes);
  });

  it.each([
    ["periodic", "monthly"],
    ["per_unit", "monthly"],
    ["fixed", null],
    ["hourly", null],
    ["none", null],
  ] as const)("billingPeriod for %s is %j, and the amounts follow the model", (model, period) => {
    const sent = engagementInput({ ...base, billingModel: model, baseAmount: "1500", includedHours: "2", quantity: "3,4", overageRate: "40" });
    expect(sent.billingPeriod).toBe(period);
    expect(sent.includedMinutes).toBe(period === null ? null : 120);
    expect(sent.baseAmount).toBe(model === "hourly" || model === "none" ? null : 150000);
    expect(sent.quantity).toBe(model === "per_unit" ? 3 : null);
    expect(sent.overageRate).toBe(4000);
  });

  it("texts are trimmed and empty ones are null", () => {
    const sent = engagementInput({ ...base, name: "  Mail  ", description: " ", contractRef: " U-7 " });
    expect(sent).toMatchObject({ name: "Mail", description: null, contractRef: "U-7", endDate: null, categoryId: null, ownerUserId: null, invoiceItemId: null, renewalDate: null });
  });

  it.each([
    ["project", "fixed", "quarterly"],
    ["recurring", "periodic", "monthly"],
    ["license", "per_unit", "yearly"],
  ] as const)("choosing %s on a new engagement gives %s and period %s (a project keeps its own)", (type, model, period) => {
    const chosen = withType({ ...base, billingPeriod: "quarterly" }, type, true);
    expect([chosen.billingModel, chosen.billingPeriod]).toEqual([model, period]);
  });

  it("an edit keeps its billing when the type changes", () => {
    expect(withType({ ...base, billingModel: "hourly" }, "license", false).billingModel).toBe("hourly");
  });

  it.each([
    [{ customerId: "" }, "customer"],
    [{ type: "license" as const, renewalDate: "" }, "renewal"],
    [{ type: "license" as const, renewalDate: "2027-01-01" }, null],
    [{}, null],
  ])("%j is refused for %j", (patch, refusal) => {
    expect(engagementRefusal({ ...base, ...patch })).toBe(refusal);
  });
});

describe("tasks", () => {
  it.each([
    ["1,5", "20", 110, true],
    ["24", "1", 1441, false],
    ["24", "", 1440, true],
    ["", "", 0, false],
    ["0", "0", 0, false],
    ["", "1", 1, true],
  ])("hours %j and minutes %j log %i (allowed: %j)", (hours, minutes, total, allowed) => {
    expect(loggedMinutes(hours, minutes)).toBe(total);
    expect(canLog(loggedMinutes(hours, minutes))).toBe(allowed);
  });

  it("unreadable hours cannot be logged", () => {
    expect(canLog(loggedMinutes("x", "5"))).toBe(false);
  });

  it.each([
    ["", "eng-1", "included"],
    ["", "", "extra"],
    ["internal", "eng-1", "internal"],
    ["extra", "eng-1", "extra"],
  ] as const)("billing chosen %j with engagement %j is %s", (chosen, engagement, billing) => {
    expect(taskBilling(chosen, engagement)).toBe(billing);
  });

  it.each([
    ["mine", "", { assigneeId: "me", open: true, limit: 500 }],
    ["open", "", { open: true, limit: 500 }],
    ["overdue", "", { due: "overdue", limit: 500 }],
    ["urgent", "", { priority: "urgent", open: true, limit: 500 }],
    ["all", " mail ", { search: "mail", limit: 500 }],
  ] as const)("the filter %s with search %j asks %j", (filter, search, query) => {
    expect(taskQuery(filter, search)).toEqual(query);
  });
});

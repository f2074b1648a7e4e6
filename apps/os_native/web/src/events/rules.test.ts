import { describe, expect, it } from "vitest";

import { buildPresentation, groupZones, occupancyPercent, presentationFields, scopeTakenBy, sellsOnline, zoneGroupSave, type PriceZone } from "./rules";

describe("occupancy and channel", () => {
  it.each([
    [130, 100, 100],
    [1, 3, 33],
    [2, 3, 67],
    [0, 50, 0],
    [5, null, null],
    [5, 0, null],
  ])("%i sold of %j is %j %", (sold, capacity, percent) => {
    expect(occupancyPercent(sold, capacity)).toBe(percent);
  });

  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])("event %j, display %j: online %j", (event, display, online) => {
    expect(sellsOnline({ onlineSale: event }, { onlineSale: display })).toBe(online);
  });
});

describe("the presentation sent", () => {
  const empty = presentationFields(null);
  it.each([
    ["nothing set", empty, null, null],
    ["nothing set but blanks", { ...empty, genre: "   ", durationMinutes: " " }, null, null],
    [
      "texts trimmed, minutes in base 10, flags only when set",
      { ...empty, genre: " drama ", durationMinutes: "090", doorsOpenMinutes: "0", isPremiere: true },
      { genre: "old" },
      { genre: "drama", durationMinutes: 90, doorsOpenMinutes: 0, isPremiere: true },
    ],
    [
      "eyebrows and notes carried over, blank note lines left out",
      { ...presentationFields({ genre: "opera", eyebrowLeft: "Sezona", isPremiere: true }), isPremiere: false },
      { genre: "opera", eyebrowLeft: "Sezona", eyebrowRight: "", isPremiere: true, sectionNotes: { s1: { line1: "Ulaz A", line2: "  " }, s2: { line1: " ", line2: "" }, s3: { line2: "Lift" } } },
      { genre: "opera", eyebrowLeft: "Sezona", eyebrowRight: "", sectionNotes: { s1: { line1: "Ulaz A" }, s3: { line2: "Lift" } } },
    ],
    ["only the notes remain", empty, { sectionNotes: { s1: { line1: "Ulaz B" } } }, { sectionNotes: { s1: { line1: "Ulaz B" } } }],
    ["seats not numbered", { ...empty, unnumberedSeating: true }, null, { unnumberedSeating: true }],
  ])("%s", (_name, fields, stored, sent) => {
    expect(buildPresentation(fields, stored)).toEqual(sent);
  });
});

describe("price zone groups", () => {
  const zones: PriceZone[] = [
    { id: "z-1", sectionId: "s-balkon", name: "Standard", basePrice: "1500.00", fiscalTaxLabel: null, currency: "RSD" },
    { id: "z-2", sectionId: null, name: "Osnovna", basePrice: "1000.00", fiscalTaxLabel: null, currency: "RSD" },
    { id: "z-3", sectionId: "s-parter", name: "Standard", basePrice: "1500.00", fiscalTaxLabel: null, currency: "RSD" },
    { id: "z-4", sectionId: "s-loza", name: "Standard", basePrice: "1500.00", fiscalTaxLabel: "Ђ", currency: "RSD" },
  ];
  const order = ["s-parter", "s-balkon", "s-loza"];

  it("two sections with the same name, price, currency and label form one group, in the venue's order", () => {
    expect(groupZones(zones, order).map((g) => [g.name, g.zoneIds, g.scopes])).toEqual([
      ["Standard", ["z-1", "z-3"], ["s-parter", "s-balkon"]],
      ["Osnovna", ["z-2"], [null]],
      ["Standard", ["z-4"], ["s-loza"]],
    ]);
  });

  it("a price change of the group sends both zone ids and both scopes", () => {
    const group = groupZones(zones, order)[0]!;
    expect(zoneGroupSave("d-1", group, { scopes: group.scopes, name: " Standard ", basePrice: " 1800 ", currency: " RSD ", fiscalTaxLabel: null })).toEqual({
      ok: true,
      input: { displayId: "d-1", zoneIds: ["z-1", "z-3"], scopes: ["s-parter", "s-balkon"], name: "Standard", basePrice: "1800", fiscalTaxLabel: null, currency: "RSD" },
    });
  });

  it.each([
    ["a blank name", { name: " ", basePrice: "1", scopes: [null] }, "required"],
    ["a blank price", { name: "A", basePrice: "", scopes: [null] }, "required"],
    ["no scope", { name: "A", basePrice: "1", scopes: [] }, "noScope"],
  ])("%s is refused", (_name, form, reason) => {
    expect(zoneGroupSave("d-1", null, { currency: "", fiscalTaxLabel: null, ...form })).toEqual({ ok: false, reason });
  });

  it("a new group sends no ids and leaves out a blank currency; a scope of another group is taken", () => {
    expect(zoneGroupSave("d-1", null, { scopes: [null], name: "A", basePrice: "1", currency: "  ", fiscalTaxLabel: "Ђ" })).toEqual({
      ok: true,
      input: { displayId: "d-1", zoneIds: [], scopes: [null], name: "A", basePrice: "1", fiscalTaxLabel: "Ђ" },
    });
    const groups = groupZones(zones, order);
    expect(scopeTakenBy(groups, "s-parter", null)).toBe("Standard");
    expect(scopeTakenBy(groups, "s-parter", groups[0]!.key)).toBeUndefined();
    expect(scopeTakenBy(groups, null, groups[0]!.key)).toBe("Osnovna");
  });
});

import { describe, expect, it } from "vitest";

import { editAccess, linesOf, partnerForTin, pickerTerms, provisionalPartner, storedAsNet, type SavedInvoice } from "./editing";
import { fiscalTaxRates } from "./taxes";

const OPTIONS = [
  { value: "\u0402", label: "Tax Label \u0402 - VAT ( 20.00 % )" },
  { value: "\u0415", label: "Tax Label \u0415 - VAT ( 10.00 % )" },
  { value: "\u0413", label: "Tax Label \u0413 - VAT ( 0.00 % )" },
];

const item = (id: string, quantity: string, unitPrice: string, totalAmount: string, tax: string) => ({ id, gtin: "", itemName: id, quantity, unitPrice, totalAmount, tax });

function saved(amount: string, items: SavedInvoice["items"], discountPercent: string | null = null): SavedInvoice {
  return { id: "inv-1", state: "draft", issuedAt: "2026-12-28T10:00:00Z", amount, items, discountPercent };
}

describe("what an opened invoice allows", () => {
  it.each([
    ["a new receipt", null, { locked: false, linesReadOnly: false, hideSave: false }],
    ["a draft", { state: "draft", invoiceType: 0 }, { locked: false, linesReadOnly: false, hideSave: false }],
    ["a final receipt", { state: "final", invoiceType: 0 }, { locked: true, linesReadOnly: true, hideSave: false }],
    ["a cancelled one", { state: "cancelled", invoiceType: 1 }, { locked: true, linesReadOnly: true, hideSave: false }],
    ["an advance draft", { state: "draft", invoiceType: 4 }, { locked: false, linesReadOnly: true, hideSave: true }],
  ])("%s", (_name, invoice, access) => {
    expect(editAccess(invoice)).toEqual(access);
  });
});

describe("saved lines kept net of tax", () => {
  it.each<[string, number[], string | null, number, boolean]>([
    ["amount equal to the lines", [100, 50], null, 150, false],
    ["amount 0.01 above the lines", [100, 50], null, 150.01, true],
    ["amount with the tax of net lines", [100], null, 120, true],
    ["amount below the lines", [100], null, 90, false],
    // A 10 % invoice discount is not read as net lines.
    ["a discounted draft", [100, 50], "10.00", 135, false],
    ["a discounted draft of net lines", [100], "10", 108, true],
  ])("%s", (_name, totals, discount, stored, net) => {
    expect(storedAsNet(totals.map((totalAmount) => ({ totalAmount })), discount, stored)).toBe(net);
  });

  it("shows net lines raised to gross and gross lines as they were", () => {
    const net = linesOf(saved("141.00", [item("a", "2", "50.00", "100.00", "\u0402"), item("b", "1", "10.00", "10.00", "\u0413"), item("c", "1", "10.00", "10.00", "\u0415")]), OPTIONS);
    expect(net.map((l) => [l.unitPrice, l.totalAmount])).toEqual([
      ["60", "120.00"],
      ["10", "10.00"],
      ["11", "11.00"],
    ]);
    const gross = linesOf(saved("110.00", [item("a", "2", "50.00", "100.00", "\u0402"), item("b", "1", "10.00", "10.00", "\u0413")]), OPTIONS);
    expect(gross.map((l) => [l.quantity, l.unitPrice, l.totalAmount, l.tax])).toEqual([
      ["2", "50", "100.00", "\u0402"],
      ["1", "10", "10.00", "\u0413"],
    ]);
  });
});

describe("the provisional partner of an edited invoice", () => {
  it.each([
    ["no TIN", "", [], null, null],
    ["no partner with the TIN", "101234569", [{ id: "p1", name: "Other", tin: "1012345690" }], { id: "", name: "", tin: "101234569" }, null],
    ["a partner with exactly the TIN", "101234569", [{ id: "p0", name: "Near", tin: "10123456" }, { id: "p1", name: "Kupac d.o.o.", tin: "101234569" }], { id: "", name: "", tin: "101234569" }, "p1"],
  ])("%s", (_name, tin, hits, shown, replacedBy) => {
    expect(provisionalPartner(tin)).toEqual(shown);
    expect(partnerForTin(tin, hits)?.id ?? null).toBe(replacedBy);
  });
});

describe("the categories picker's terms", () => {
  it("lists the tree as given, then a held category that is no longer listed", () => {
    const terms = [
      { id: "t1", name: "Hrana", depth: 0, color: null },
      { id: "t2", name: "Pecivo", depth: 1, color: "#ca8a04" },
      { id: "t3", name: "Piće", depth: 0, color: null },
    ];
    const held = [
      { id: "t2", name: "Pecivo", path: "Hrana / Pecivo", color: "#ca8a04" },
      { id: "t9", name: "Stara", path: "Arhiva / Stara", color: null },
    ];
    expect(pickerTerms(terms, held).map((t) => [t.id, t.name, t.depth])).toEqual([
      ["t1", "Hrana", 0],
      ["t2", "Pecivo", 1],
      ["t3", "Piće", 0],
      ["t9", "Arhiva / Stara", 0],
    ]);
  });
});

describe("the device rates of the fiscal tax options", () => {
  const online = { taxCategories: [{ name: "online" }] };
  const local = { taxCategories: [{ name: "local" }] };
  it.each([
    ["online", false, local, online],
    ["offline with the processor's rates", true, local, local],
    ["offline without them", true, null, online],
  ])("%s", (_name, offline, offlineRates, expected) => {
    expect(fiscalTaxRates({ offline, offlineRates, onlineRates: online })).toBe(expected);
  });
});

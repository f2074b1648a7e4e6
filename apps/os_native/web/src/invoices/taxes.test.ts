import { describe, expect, it } from "vitest";

import { deviceTaxOptions } from "../fiscal/codeTables";
import { grossLine, matchSefTax, productTax, taxBreakdown, taxOptions, taxToRate } from "./taxes";

// The simulated card's rates: Cyrillic А (U+0410) 20 %, Г (U+0413) 10 %, Е (U+0415) 0 %, and an
// amount-per-unit category; Ђ (U+0402) is not on this device.
const RATES = {
  taxCategories: [
    { name: "VAT", categoryType: 0, taxRates: [{ label: "\u0410", rate: 20 }, { label: "\u0413", rate: 10 }] },
    { name: "No VAT", categoryType: 0, taxRates: [{ label: "\u0415", rate: 0 }] },
    { name: "Per unit", categoryType: 2, taxRates: [{ label: "P", rate: 20 }] },
  ],
};
const FISCAL = deviceTaxOptions(RATES);

describe("tax options", () => {
  it("fiscal receipts offer one option per device rate, amount-per-unit categories in RSD", () => {
    expect(taxOptions("fiscalization", RATES).map((o) => o.label)).toEqual([
      "Tax Label \u0410 - VAT ( 20.00 % )",
      "Tax Label \u0413 - VAT ( 10.00 % )",
      "Tax Label \u0415 - No VAT ( 0.00 % )",
      "Tax Label P - Per unit ( 20.00 RSD )",
    ]);
    expect(taxOptions("basic", RATES).map((o) => o.value)).toEqual(["0", "10", "20"]);
  });

  it.each<[string, string, string]>([
    ["fiscalTax \u0402 missing on the device with sefTax 20 takes the first option containing 20.00", "\u0402", "\u0410"],
    ["a fiscalTax on the device wins over the sefTax", "\u0415", "\u0415"],
  ])("%s", (_name, fiscalTax, chosen) => {
    expect(productTax("fiscalization", FISCAL, { fiscalTax, sefTax: "20" })).toBe(chosen);
  });

  it.each<[string, string | null, string | null]>([
    ["10", "10", "10"],
    ["an unknown rate takes the first option", "7", "0"],
    ["no sefTax takes the first option", null, "0"],
  ])("plain documents match the sefTax %s", (_name, sefTax, chosen) => {
    expect(productTax("basic", taxOptions("basic", null), { sefTax, fiscalTax: "\u0410" })).toBe(chosen);
  });

  it("matches a rate written as \"( 10 %\" or \"(10%\" and gives none without options", () => {
    expect(matchSefTax([{ value: "x", label: "x" }, { value: "y", label: "Reduced (10%)" }], "10")).toBe("y");
    expect(matchSefTax([{ value: "x", label: "x" }, { value: "z", label: "Rate 8 %" }], "8")).toBe("z");
    expect(matchSefTax([], "20")).toBeNull();
  });

  it("converts device labels and percent texts to rates, leaving anything else", () => {
    expect(["\u0410", "\u0415", "20%", " 10 ", "P", "7", "\u0402"].map((t) => taxToRate(t, RATES))).toEqual(["20", "0", "20", "10", "P", "7", "\u0402"]);
  });
});

describe("the tax breakdown", () => {
  it("splits gross totals of 20 % and 10 % lines and groups them by rate", () => {
    const b = taxBreakdown(
      [
        { tax: "\u0410", totalAmount: 120 },
        { tax: "\u0413", totalAmount: 110 },
        { tax: "\u0415", totalAmount: 50 },
      ],
      FISCAL,
    );
    expect(b).toEqual({ net: 250, tax: 30, groups: [{ label: "20%", tax: 20 }, { label: "10%", tax: 10 }], netLines: false, shown: true });
  });

  it("shows none when a line's rate is unknown", () => {
    const b = taxBreakdown([{ tax: "20", totalAmount: 120 }, { tax: "\u0402", totalAmount: 10 }], taxOptions("basic", null));
    expect(b).toMatchObject({ net: 130, tax: 0, groups: [], shown: false });
  });

  it("a stored amount 0.01 or more above the lines' sum is the net form, the lines shown gross", () => {
    const options = taxOptions("basic", null);
    const lines = [{ tax: "20", totalAmount: 100, unitPrice: 50 }];
    expect(taxBreakdown(lines, options, 120)).toMatchObject({ net: 100, tax: 20, netLines: true, shown: true });
    expect(taxBreakdown(lines, options, 100.01)).toMatchObject({ net: 100, tax: 0.01, netLines: true });
    expect(taxBreakdown(lines, options, 100.005)).toMatchObject({ netLines: false, net: 83.33, tax: 16.67 });
    expect(grossLine(lines[0]!, options)).toEqual({ tax: "20", totalAmount: 120, unitPrice: 60 });
  });
});

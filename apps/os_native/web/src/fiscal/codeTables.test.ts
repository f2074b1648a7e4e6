import { describe, expect, it } from "vitest";

import {
  BUYER_IDENTIFICATION_CODES,
  buyerIdentificationText,
  codeLabel,
  ensureOption,
  fiscalFormCodes,
  invoiceTypeOptions,
  PAYMENT_TYPE_OPTIONS,
  taxLabelOptions,
  UNSET_TAX_LABEL,
  unsetMarker,
} from "./codeTables";

describe("the buyer identification", () => {
  it.each<[string, string | null, string | null, string | null, string | undefined]>([
    ["no kind with a TIN", "", "101234569", "", "10:101234569"],
    ["no kind, no TIN", " ", "", "123", undefined],
    ["11 with a value", "11", "101234569", " 0101990710011 ", "11:0101990710011"],
    ["14 with a TIN and another value typed", "14", "101234569", "999", "14:101234569"],
    ["10 without a TIN takes the value", "10", null, "105555508", "10:105555508"],
    ["a kind without a value", "20", "101234569", "", undefined],
  ])("%s", (_name, kind, tin, value, expected) => {
    expect(buyerIdentificationText(kind, tin, value)).toBe(expected);
  });

  it("has the tax authority's codes, in both languages, and the organisation's own lists win", () => {
    expect(BUYER_IDENTIFICATION_CODES.map((c) => c.code)).toEqual(["10", "11", "12", "13", "14", "15", "16", "20", "21", "22", "23", "30", "31", "32", "33", "34", "35", "36", "40"]);
    expect(codeLabel(BUYER_IDENTIFICATION_CODES[0]!, "sr")).toBe("ПИБ купца");
    expect(codeLabel(BUYER_IDENTIFICATION_CODES[0]!, "en")).toBe("Buyer PIB");
    const own = [{ code: "10", labelSr: "ПИБ", labelEn: "PIB" }];
    expect(fiscalFormCodes({ buyerIdentificationCodes: own, buyerOptionalFieldCodes: [] }).buyerIdentificationCodes).toBe(own);
    expect(fiscalFormCodes({ buyerIdentificationCodes: [], buyerOptionalFieldCodes: [] }).buyerOptionalFieldCodes.map((c) => c.code)).toEqual(["20", "21", "30", "31", "32", "33", "50", "60"]);
    expect(fiscalFormCodes(null).buyerIdentificationCodes).toBe(BUYER_IDENTIFICATION_CODES);
  });
});

describe("the option lists", () => {
  it("offers a copy only when it is the current invoice type", () => {
    expect(invoiceTypeOptions("0").map((o) => o.value)).toEqual(["0", "1", "3", "4"]);
    expect(invoiceTypeOptions("2").map((o) => o.value)).toEqual(["0", "1", "2", "3", "4"]);
    expect(invoiceTypeOptions(undefined)[0]).toEqual({ value: "0", labelKey: "invoices.sdcInvoiceType.normal" });
    expect(PAYMENT_TYPE_OPTIONS.map((o) => o.labelKey.split(".").pop())).toEqual(["other", "cash", "card", "check", "wireTransfer", "voucher", "mobileMoney"]);
  });
});

describe("the tax label options", () => {
  const rates = {
    taxCategories: [
      { name: "ECAL", categoryType: 0, taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }] },
      { name: "PBL", categoryType: 2, taxRates: [{ label: "\u0416", rate: 50 }] },
    ],
  };

  it("lists a label the device also reports once, and an outside-only one with its suffix", () => {
    const result = taxLabelOptions(rates, { " \u0402 ": 101, Z: 7, A: 3, "": 1 }, "Badi");
    expect(result.options).toEqual([
      { value: "\u0402", label: "Tax Label \u0402 - ECAL ( 20.00 % )" },
      { value: "\u0415", label: "Tax Label \u0415 - ECAL ( 10.00 % )" },
      { value: "\u0416", label: "Tax Label \u0416 - PBL ( 50.00 RSD )" },
      { value: "A", label: "A \u2014 Badi" },
      { value: "Z", label: "Z \u2014 Badi" },
    ]);
    expect(result.badiOnlyLabels).toEqual(["A", "Z"]);
    expect(result.fromBadiMap).toBe(false);
  });

  it("comes from the outside provider's map when the device gives none", () => {
    expect(taxLabelOptions(undefined, { "\u0402": 1 })).toEqual({ options: [{ value: "\u0402", label: "\u0402" }], fromBadiMap: true, badiOnlyLabels: ["\u0402"] });
    expect(taxLabelOptions(undefined, null).fromBadiMap).toBe(false);
  });

  it("marks an empty label unset and adds a missing value", () => {
    expect(unsetMarker("  ")).toBe(UNSET_TAX_LABEL);
    expect(unsetMarker(null)).toBe(UNSET_TAX_LABEL);
    expect(unsetMarker(" \u0402 ")).toBe("\u0402");
    const options = [{ value: "\u0402", label: "x" }];
    expect(ensureOption(options, UNSET_TAX_LABEL)).toEqual(options);
    expect(ensureOption(options, "\u0402")).toEqual(options);
    expect(ensureOption(options, "")).toEqual(options);
    expect(ensureOption(options, "Г")).toEqual([...options, { value: "Г", label: "Г" }]);
  });
});

import { describe, expect, it } from "vitest";

import { addLabel, badiErrors, badiSaveInput, EMPTY_BADI_FORM, endpointMode, hasErrors, labelRows, skuMap } from "./rules";

describe("local or cloud", () => {
  it.each([
    ["192.168.1.20:8080", "local"],
    ["172.20.0.5:3000", "local"],
    ["http://localhost:5000", "local"],
    ["https://api.badi.example.com", "cloud"],
    ["10.example.com", "cloud"],
    ["http://169.254.10.1", "local"],
    ["http://[fd00::1]:8080", "local"],
    ["", "empty"],
  ])("%s is %s", (url, mode) => expect(endpointMode(url)).toBe(mode));
});

describe("validation", () => {
  const on = { ...EMPTY_BADI_FORM, enabled: true, baseUrl: "192.168.1.20:8080", ticketSku: "101" };

  it.each([
    [{ ticketSku: "1.5" }, { ticketSku: true }],
    [{ ticketSku: "0" }, { ticketSku: true }],
    [{ ticketSku: "" }, { ticketSku: true }],
    [{ baseUrl: "  " }, { baseUrl: true }],
    [{ skuByLabel: { A: "12", B: "x", Đ: "" } }, { labels: ["B"] }],
    [{ enabled: false, ticketSku: "", baseUrl: "" }, {}],
    [{}, {}],
  ])("a form with %j gives %j", (change, errors) => {
    const result = badiErrors({ ...on, ...change });
    expect(result).toEqual(errors);
    expect(hasErrors(result)).toBe(Object.keys(errors).length > 0);
  });

  it("leaves blank rows out and sends a null map when every row is blank", () => {
    expect(skuMap({ A: "12", B: " " })).toEqual({ A: 12 });
    const input = badiSaveInput({ ...on, skuByLabel: { A: "", B: "  " } });
    expect(input.ticketSkuByFiscalTax).toBeNull();
    expect(input).not.toHaveProperty("authToken");
    expect(input.ticketSku).toBe(101);
    expect(badiSaveInput({ ...on, authToken: " tok " }).authToken).toBe("tok");
  });
});

describe("label rows", () => {
  it("puts the device's labels first and marks the map's others as not on the device", () => {
    expect(labelRows(["A", "Ђ"], { Ђ: "5", X: "7" })).toEqual([
      { label: "A", onDevice: true, notOnDevice: false },
      { label: "Ђ", onDevice: true, notOnDevice: false },
      { label: "X", onDevice: false, notOnDevice: true },
    ]);
    expect(labelRows([], { X: "7" })).toEqual([{ label: "X", onDevice: false, notOnDevice: false }]);
  });

  it.each([
    [" A ", { ok: false, reason: "duplicate" }],
    ["X", { ok: false, reason: "duplicate" }],
    ["  ", { ok: false, reason: "empty" }],
    [" G ", { ok: true, skuByLabel: { X: "7", G: "" } }],
  ])("adding %j gives %j", (typed, result) => {
    expect(addLabel(["A"], { X: "7" }, typed)).toEqual(result);
  });
});

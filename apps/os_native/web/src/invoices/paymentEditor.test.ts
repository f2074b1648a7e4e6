import { describe, expect, it } from "vitest";

import { allFor, allowedTypes, amountsOf, blurText, partialLimit, paymentList, paymentSummary, remainderFor, shownTypes } from "./paymentEditor";

describe("the payment editor", () => {
  it("shows cash and card, every allowed type after show more or once another type holds an amount", () => {
    expect(shownTypes(allowedTypes(false), false, {})).toEqual([1, 2]);
    expect(shownTypes(allowedTypes(false), true, {})).toEqual([1, 3, 2, 4, 5, 6, 0]);
    expect(shownTypes(allowedTypes(false), false, { 5: "10" })).toEqual([1, 3, 2, 4, 5, 6, 0]);
    expect(shownTypes(allowedTypes(true), true, {})).toEqual([1, 4, 5, 0]);
    expect(shownTypes(allowedTypes(true), false, {})).toEqual([1]);
  });

  it("the remainder and all buttons count the other types and the extra lines", () => {
    const extras = [{ id: "x", type: "3", amount: "100" }];
    expect(remainderFor(950, { 1: "200", 2: "50,5" }, extras, 2)).toBe(650);
    expect(remainderFor(100, { 1: "200" }, [], 2)).toBe(0);
    expect(allFor(950, extras, 2)).toEqual({ 2: "850.00" });
    expect(allFor(100, [{ id: "x", type: "1", amount: "100" }], 2)).toBeNull();
  });

  it.each<[string, number, { paymentType: number; amount: number }[], boolean, ReturnType<typeof paymentSummary>]>([
    ["cash 1,000.00 for 950.00 leaves change", 950, [{ paymentType: 1, amount: 1000 }], false, { allocated: 1000, kind: "change", value: 50 }],
    ["part paid leaves a remainder", 950, [{ paymentType: 1, amount: 900 }], false, { allocated: 900, kind: "remaining", value: 50 }],
    ["0.01 over is not change", 950, [{ paymentType: 1, amount: 950.01 }], false, { allocated: 950.01, kind: "remaining", value: 0 }],
    ["no payments leave the whole total", 950, [], false, { allocated: 0, kind: "remaining", value: 950 }],
    ["an advance shows its unpaid balance", 500, [{ paymentType: 2, amount: 100 }], true, { allocated: 100, kind: "unpaid", value: 400 }],
  ])("%s", (_name, total, payments, partial, summary) => {
    expect(paymentSummary(total, payments, partial)).toEqual(summary);
  });

  it("paymentsJson holds the positive amounts, capped in partial mode", () => {
    const extras = [{ id: "x", type: "2", amount: "300" }];
    expect(paymentList({ 1: "400", 2: "", 3: "-5" }, extras, 500, false)).toEqual([
      { paymentType: 1, amount: 400 },
      { paymentType: 2, amount: 300 },
    ]);
    expect(paymentList({ 1: "400" }, extras, 500, true)).toEqual([
      { paymentType: 1, amount: 200 },
      { paymentType: 2, amount: 300 },
    ]);
  });

  it("limits a type in partial mode, rewrites a left field and fills from an invoice", () => {
    expect(partialLimit(500, { 1: "200", 2: "100" }, 2)).toBe(300);
    expect(partialLimit(100, { 1: "200" }, 2)).toBe(0);
    expect([blurText("12,5"), blurText("0"), blurText("abc")]).toEqual(["12.50", "", ""]);
    expect(amountsOf([{ paymentType: 1, amount: 10 }, { paymentType: 2, amount: 0 }, { paymentType: 1, amount: 2.5 }])).toEqual({ 1: "12.50" });
  });
});

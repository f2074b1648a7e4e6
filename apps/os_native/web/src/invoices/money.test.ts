import { describe, expect, it } from "vitest";

import { clampPercent, formatQuantity, invoiceAmounts, lineAmounts, moneyRound, paymentAmount, paymentsSum } from "./money";
import { capAdvancePayments, paymentsAcceptable } from "./payments";

describe("money", () => {
  it.each<[string, number, number]>([
    ["1.005 goes up despite its binary form", 1.005, 1.01],
    ["2.675 goes up despite its binary form", 2.675, 2.68],
    ["a half goes towards positive infinity", -0.125, -0.12],
    ["below a half goes down", 0.334, 0.33],
  ])("rounds: %s", (_name, x, rounded) => {
    expect(moneyRound(x)).toBe(rounded);
  });

  it("3 × 0.335 at 10 %: the unit price is rounded before the subtotal", () => {
    expect(lineAmounts("3", "0.335", "10")).toEqual({ unitPrice: 0.34, subtotal: 1.02, discount: 0.1, total: 0.92 });
  });

  it("a line discount above 100 % leaves a total of 0, never a negative one", () => {
    expect(lineAmounts(2, 5, 250).total).toBe(0);
  });

  it("an invoice discount of 150 % is 100 % and leaves an amount of 0.00", () => {
    const a = invoiceAmounts([10, 5.5, Number.NaN], 150);
    expect(a).toEqual({ linesTotal: 15.5, discountPercent: 100, discount: 15.5, amount: 0 });
    expect(a.amount.toFixed(2)).toBe("0.00");
  });

  it.each<[unknown, number]>([
    [undefined, 0],
    ["", 0],
    ["abc", 0],
    [-5, 0],
    ["12.5", 12.5],
    [150, 100],
  ])("clamps the percentage %s to %s", (p, clamped) => {
    expect(clampPercent(p)).toBe(clamped);
  });

  it.each<[unknown, string]>([
    [1.5, "1.5"],
    [2, "2"],
    [0.1234, "0.123"],
    ["3.100", "3.1"],
    [Number.POSITIVE_INFINITY, "0"],
    [Number.NaN, "0"],
    ["x", "0"],
  ])("shows the quantity %s as %s", (q, shown) => {
    expect(formatQuantity(q)).toBe(shown);
  });
});

describe("payments", () => {
  it.each<[string, number]>([
    ["12,50", 12.5],
    [" 7.125 ", 7.13],
    ["-3", 0],
    ["", 0],
    ["1,000.00", 0],
    ["abc", 0],
  ])("reads the typed amount %j as %s", (text, amount) => {
    expect(paymentAmount(text)).toBe(amount);
  });

  it("cash 1,000.00 for 950.00 is acceptable and leaves change of 50.00", () => {
    const payments = [{ paymentType: 1, amount: 1000 }];
    expect(paymentsAcceptable(950, payments, false)).toBe(true);
    expect(moneyRound(paymentsSum(payments) - 950)).toBe(50);
  });

  it.each<[string, number, { paymentType: number; amount: number }[], boolean, boolean]>([
    ["an advance of only 0.01", 500, [{ paymentType: 1, amount: 0.01 }], true, false],
    ["an advance above the total", 500, [{ paymentType: 1, amount: 500.02 }], true, false],
    ["an advance of part of the total", 500, [{ paymentType: 2, amount: 100 }], true, true],
    ["a sale paid 0.01 short", 100, [{ paymentType: 1, amount: 99.99 }], false, true],
    ["a sale paid 0.02 short", 100, [{ paymentType: 1, amount: 99.98 }], false, false],
    ["a sale without payments", 100, [], false, false],
    ["a zero total without payments", 0.01, [], false, true],
  ])("%s", (_name, total, payments, advance, acceptable) => {
    expect(paymentsAcceptable(total, payments, advance)).toBe(acceptable);
  });

  it("an advance of 500.00 with cash 400.00 and card 300.00 loses its excess from cash first", () => {
    expect(
      capAdvancePayments(500, [
        { paymentType: 2, amount: 300 },
        { paymentType: 1, amount: 400 },
      ]),
    ).toEqual([
      { paymentType: 2, amount: 300 },
      { paymentType: 1, amount: 200 },
    ]);
  });

  it("the cap drops methods it empties and goes on to check before card", () => {
    expect(
      capAdvancePayments(80, [
        { paymentType: 1, amount: 50 },
        { paymentType: 3, amount: 40 },
        { paymentType: 2, amount: 60 },
      ]),
    ).toEqual([
      { paymentType: 3, amount: 20 },
      { paymentType: 2, amount: 60 },
    ]);
  });
});

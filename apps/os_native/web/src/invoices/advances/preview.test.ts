import { describe, expect, it } from "vitest";

import { ADVANCE_PRESETS, advancePreview, presetFor, presetLabel } from "./preview";

// The simulated card's labels: Cyrillic Ђ 20 % and Е 10 %, Latin A 0 %.
const DEVICE = { taxCategories: [{ taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }, { label: "A", rate: 0 }, { label: "X", rate: 15 }] }] };
const shown = (p: ReturnType<typeof advancePreview>) => (p.kind === "lines" ? p.lines.map((l) => [l.preset.name, l.totalAmount]) : p);

describe("the advance lines preview", () => {
  it.each([
    ["Ђ 1,000.00 and Е 500.00 with 100.00", [["\u0402", 1000], ["\u0415", 500]], 100, DEVICE, [["\u0410\u0432\u0430\u043d\u0441 (\u0402)", 66.67], ["\u0410\u0432\u0430\u043d\u0441 (\u0415)", 33.33]]],
    // 33.33 three times leaves 0.01 over, given to the first of the largest groups.
    ["a residue of +0.01 to the largest group", [["\u0402", 100], ["\u0415", 100], ["A", 100]], 100, DEVICE, [["\u0410\u0432\u0430\u043d\u0441 (\u0402)", 33.34], ["\u0410\u0432\u0430\u043d\u0441 (\u0415)", 33.33], ["\u0410\u0432\u0430\u043d\u0441 (\u0413)", 33.33]]],
    // 0.05 + 0.03 + 0.03 is 0.01 too much: the largest group (Ђ, listed second) gives it back.
    ["a residue of -0.01 to the largest group", [["\u0415", 1], ["\u0402", 2], ["A", 1]], 0.1, DEVICE, [["\u0410\u0432\u0430\u043d\u0441 (\u0402)", 0.04], ["\u0410\u0432\u0430\u043d\u0441 (\u0415)", 0.03], ["\u0410\u0432\u0430\u043d\u0441 (\u0413)", 0.03]]],
    ["a rate given as a number takes the device's label", [["20", 300]], 50, DEVICE, [["\u0410\u0432\u0430\u043d\u0441 (\u0402)", 50]]],
    // Latin A is 20 % by default: preset 10 by rate, not preset 13 (Cyrillic А) by its look.
    ["Latin A without device rates", [["A", 10]], 10, null, [["\u0410\u0432\u0430\u043d\u0441 (\u0402)", 10]]],
    ["Cyrillic А without device rates is preset 13", [["\u0410", 10]], 10, null, [["\u0410\u0432\u0430\u043d\u0441 (\u0410)", 10]]],
    ["a named label whose device rate differs goes by the rate", [["\u0415", 10]], 10, { taxCategories: [{ taxRates: [{ label: "\u0415", rate: 0 }] }] }, [["\u0410\u0432\u0430\u043d\u0441 (\u0413)", 10]]],
  ])("%s", (_name, lines, amount, rates, expected) => {
    const preview = advancePreview((lines as [string, number][]).map(([taxLabel, totalAmount]) => ({ taxLabel, totalAmount })), amount as number, rates);
    expect(shown(preview)).toEqual(expected);
    if (preview.kind === "lines") {
      expect(preview.lines.reduce((s, l) => s + l.totalAmount, 0)).toBeCloseTo(amount as number, 6);
    }
  });

  it.each([
    ["X", DEVICE, 'No advance-article preset for tax label "X" (15%).'],
    ["Q", DEVICE, 'No advance-article preset for tax label "Q".'],
    ["Q", null, 'No advance-article preset for tax label "Q".'],
  ])("refuses label %s", (label, rates, message) => {
    expect(advancePreview([{ taxLabel: label, totalAmount: 100 }], 10, rates)).toMatchObject({ kind: "error", message, label });
  });

  it.each([
    [[{ taxLabel: "\u0402", totalAmount: 100 }], 0],
    [[{ taxLabel: "\u0402", totalAmount: 100 }], 0.004],
    [[], 10],
    [[{ taxLabel: "\u0402", totalAmount: 0 }], 10],
  ])("shows nothing for %j with %d", (lines, amount) => {
    expect(advancePreview(lines, amount, DEVICE)).toEqual({ kind: "none" });
  });

  it("keeps the presets' table, labels in the names by exact code points", () => {
    expect(ADVANCE_PRESETS.map((p) => [p.code, presetLabel(p).codePointAt(0)!.toString(16), p.fiscalLabel, p.rate])).toEqual([
      [10, "402", "A", 20],
      [11, "415", "B", 10],
      [12, "413", "E", 0],
      [13, "410", "A", 0],
    ]);
    // The Latin look-alike of a Cyrillic name label is not that preset.
    expect(presetFor("E", new Map()).code).toBe(12);
    expect(presetFor("B", new Map()).code).toBe(11);
  });
});

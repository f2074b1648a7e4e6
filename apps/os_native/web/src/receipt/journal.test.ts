import { describe, expect, it } from "vitest";

import { findEndLine, isLoadableQr, normaliseLineEnds, qrDataUrl, slipFileName, splitJournal, TEST_JOURNAL } from "./journal";
import { readReceiptPrinter, RECEIPT_PRINTER_KEY, saveReceiptPrinter } from "./setting";

const RULE = "========================================";
const END = "======== КРАЈ ФИСКАЛНОГ РАЧУНА =========";

describe("the end line", () => {
  it.each([
    ["the closing banner between = runs", ["ФИСКАЛНИ РАЧУН", "Укупно 1,00", END], END],
    ["a training closing line", ["ПРОМЕТ ОБУКА", "x", "=== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ==="], "=== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ==="],
    ["a Latin closing line, any case", ["a", "====== kraj fiskalnog računa ======"], "====== kraj fiskalnog računa ======"],
    ["a text-only end line under a rule", ["a", RULE, "КРАЈ ФИСКАЛНОГ РАЧУНА"], "КРАЈ ФИСКАЛНОГ РАЧУНА"],
    ["a text-only end line without a rule above", ["a", "b", "КРАЈ ФИСКАЛНОГ РАЧУНА"], null],
    ["KRAJ inside a word", ["a", RULE, "KRAJINA d.o.o."], null],
    ["the first line never", [END, "a"], null],
    ["a rule without the words", ["a", RULE], null],
  ])("%s", (_name, lines, endLine) => {
    const found = findEndLine(lines.join("\r\n"));
    expect(found.endLine).toBe(endLine);
    if (endLine !== null) {
      expect(found.head).toBe(lines.slice(0, lines.indexOf(endLine)).join("\n"));
    }
  });

  it("drops the lines below the end line", () => {
    expect(splitJournal(["a", END, "below"].join("\n"))).toEqual({
      head: [{ text: "a", banner: false }],
      foot: [{ text: END, banner: false }],
    });
  });
});

describe("banners", () => {
  it("makes a training line between = runs a banner reading its words", () => {
    const { head, foot } = splitJournal(["====== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ======", "Артикал 1,00", "====== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ======"].join("\n"));
    expect(head).toEqual([
      { text: "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", banner: true },
      { text: "Артикал 1,00", banner: false },
    ]);
    expect(foot).toEqual([{ text: "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", banner: true }]);
  });

  it("with a standalone line, only that line is a banner", () => {
    const { head } = splitJournal(["=== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ===", "  ОВО НИЈЕ\u00a0ФИСКАЛНИ РАЧУН  ", "x", "y"].join("\n"));
    expect(head).toEqual([
      { text: "=== ОВО НИЈЕ ФИСКАЛНИ РАЧУН ===", banner: false },
      { text: "ОВО НИЈЕ\u00a0ФИСКАЛНИ РАЧУН", banner: true },
      { text: "x", banner: false },
      { text: "y", banner: false },
    ]);
  });
});

describe("the receipt's small rules", () => {
  it("normalises line ends", () => {
    expect(normaliseLineEnds("a\r\nb\rc\nd")).toBe("a\nb\nc\nd");
  });

  it.each([
    ["  R0lGOD  ", "data:image/gif;base64,R0lGOD"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["   ", ""],
  ])("QR %j → %j", (qr, url) => {
    expect(qrDataUrl(qr)).toBe(url);
  });

  it("loads only images from data URLs", () => {
    expect(isLoadableQr("data:image/gif;base64,R0lGOD")).toBe(true);
    expect(isLoadableQr("data:text/html,<script>")).toBe(false);
  });

  it.each([
    ["AB12CD34-AB12CD34-7", "fiscal-receipt-AB12CD34-AB12CD34-7.pdf"],
    ["  X/Y  Z?", "fiscal-receipt-X-Y-Z.pdf"],
    ["///", "fiscal-receipt.pdf"],
    [null, "fiscal-receipt.pdf"],
  ])("slip file of %j is %s", (number, name) => {
    expect(slipFileName(number)).toBe(name);
  });

  it("keeps the test journal's six lines with their trailing blanks", () => {
    const lines = TEST_JOURNAL.split("\n");
    expect(lines).toHaveLength(6);
    expect(lines[1]).toBe("            TEST ŠTAMPE / ТЕСТ          ");
    expect(lines[4]).toBe("ČĆŽŠĐ čćžšđ АБВГДЂЕЖЗ                   ");
  });
});

describe("the receipt printer setting", () => {
  const storage = (value: string | null) => ({ getItem: () => value, setItem: () => undefined });

  it.each([
    ['{"printerName":"","widthDots":500}', { printerName: null, widthDots: 576 }],
    ['{"printerName":"POS-80","widthDots":384}', { printerName: "POS-80", widthDots: 384 }],
    ['{"printerName":"POS-58","widthDots":"384"}', { printerName: "POS-58", widthDots: 576 }],
    ['{"printerName":7}', { printerName: null, widthDots: 576 }],
    ["not json", { printerName: null, widthDots: 576 }],
    [null, { printerName: null, widthDots: 576 }],
  ])("%s reads as %o", (stored, setting) => {
    expect(readReceiptPrinter(storage(stored))).toEqual(setting);
  });

  it("saves what it reads back", () => {
    const kept = new Map<string, string>();
    const store = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    saveReceiptPrinter({ printerName: "POS-58", widthDots: 384 }, store);
    expect(kept.get(RECEIPT_PRINTER_KEY)).toBe('{"printerName":"POS-58","widthDots":384}');
    expect(readReceiptPrinter(store)).toEqual({ printerName: "POS-58", widthDots: 384 });
  });
});

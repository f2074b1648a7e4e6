import { describe, expect, it } from "vitest";

import { clampPageIndex } from "../blocks/paging";
import { continuityMessage, fitsImport, moreThanOwed, importFiles, importToasts, MAX_BASE64_CHARS, showAmount, showDate, toBase64, type ImportAnswer, type ImportToast } from "./statements";

const t = (key: string, values?: Record<string, string | number>) => `${key}${values ? `(${Object.entries(values).map(([k, v]) => `${k}=${v}`).join(",")})` : ""}`;
const continuity = (gap: { from: number; to: number } | null, openingMismatch: ImportAnswer["statement"]["continuity"]["openingMismatch"] = null) => ({ continuity: { gap, openingMismatch } });

describe("the continuity message", () => {
  it.each([
    [continuity({ from: 12, to: 12 }), { key: "bankStatements.continuityMissingOne", values: { number: 12 } }],
    [continuity({ from: 12, to: 14 }), { key: "bankStatements.continuityMissingRange", values: { from: 12, to: 14 } }],
    [
      continuity(null, { previousNumber: "7", previousDate: "2026-03-04", previousClosing: "100.00", opening: "90.00" }),
      { key: "bankStatements.continuityOpening", values: { opening: "90.00", closing: "100.00", number: "7", date: "04/03/2026" } },
    ],
    [continuity(null), null],
  ])("%j", (statement, message) => {
    expect(continuityMessage(statement, showDate)).toEqual(message);
  });
});

describe("the import", () => {
  it("encodes standard Base64 across the 32,768-byte chunks", () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 31) % 256);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(toBase64(new Uint8Array())).toBe("");
  });

  it("takes 14,000,000 characters and refuses one more", () => {
    expect(MAX_BASE64_CHARS).toBe(14_000_000);
    expect(fitsImport("A".repeat(14_000_000))).toBe(true);
    expect(fitsImport("A".repeat(14_000_001))).toBe(false);
  });

  const statement = (status = "ok", extra: Partial<ImportAnswer["statement"]> = {}): ImportAnswer["statement"] => ({
    statementNumber: "12",
    statementDate: "2026-03-05",
    status,
    transactionCount: 4,
    ...continuity(null),
    ...extra,
  });
  const label = "bankStatements.statementLabel(number=12,date=05/03/2026)";

  it.each([
    [{ duplicate: true, autoMatched: 0, statement: statement("ok", continuity({ from: 3, to: 3 })) }, [["info", `bankStatements.duplicate(statement=${label})`]]],
    [{ duplicate: false, autoMatched: 0, statement: statement() }, [["success", `bankStatements.imported(statement=${label},count=4)`]]],
    [{ duplicate: false, autoMatched: 2, statement: statement() }, [["success", `bankStatements.imported(statement=${label},count=4) bankStatements.importedMatched(count=2)`]]],
    [
      { duplicate: false, autoMatched: 0, statement: statement("needs_review", continuity({ from: 10, to: 11 })) },
      [
        ["warning", `bankStatements.importedNeedsReview(statement=${label})`],
        ["warning", `${label}: bankStatements.continuityMissingRange(from=10,to=11)`],
      ],
    ],
  ])("%j", (answer, toasts) => {
    expect(importToasts(answer, t, showDate).map((x) => [x.kind, x.text])).toEqual(toasts);
  });

  it("sends the files in the order picked and goes on after one that fails", async () => {
    const sent: string[] = [];
    const shown: ImportToast[] = [];
    const file = (name: string, size = 3) => ({ name, arrayBuffer: async () => new Uint8Array(size).buffer });
    await importFiles([file("a.pdf"), file("b.xml"), file("big.pdf", 10_500_001), file("c.pdf")], {
      send: async ({ fileName }) => {
        sent.push(fileName);
        if (fileName === "b.xml") throw new Error("Bank statement not found.");
        return { duplicate: fileName === "c.pdf", autoMatched: 0, statement: statement() };
      },
      toast: (x) => shown.push(x),
      t,
      date: showDate,
      tooLarge: "The file is larger than 10 MB.",
    });
    expect(sent).toEqual(["a.pdf", "b.xml", "c.pdf"]);
    expect(shown.map((x) => x.kind)).toEqual(["success", "error", "error", "info"]);
    expect(shown[1]?.text).toBe("b.xml: Bank statement not found.");
    expect(shown[2]?.text).toBe("big.pdf: The file is larger than 10 MB.");
  });
});

describe("what the screen shows", () => {
  it("writes dates day/month/year and amounts with two decimals", () => {
    expect(showDate("2026-03-05")).toBe("05/03/2026");
    expect(showAmount("1234.5", "en-US")).toBe("1,234.50");
    expect(showAmount("1234.5", "sr-Latn-RS")).toBe("1.234,50");
    expect(showAmount(null, "en-US")).toBe("—");
  });

  it.each([
    ["100.00", "100.00", false],
    ["100.004", "100.00", false],
    ["100.01", "100.00", true],
    ["5000.00", 4800, true],
  ])("a line of %s against %s owed is more than owed: %s", (line, remaining, more) => {
    expect(moreThanOwed(line, remaining)).toBe(more);
  });

  it("moves back to the last page after the only row of the last page is deleted", () => {
    expect(clampPageIndex(2, 20, 40)).toBe(1);
    expect(clampPageIndex(2, 20, 41)).toBe(2);
    expect(clampPageIndex(0, 20, 0)).toBe(0);
  });
});

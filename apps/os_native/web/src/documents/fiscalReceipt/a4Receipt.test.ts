import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { loadNotoSansBase64 } from "../fonts";
import { PdfDocumentRenderer } from "../PdfDocumentRenderer";
import { a4ReceiptData, a4ReceiptFileName, a4ReceiptModel } from "./a4Receipt";
import { GIF, receiptDocument } from "./testReceipt";

describe("the A4 receipt's data", () => {
  it.each([
    [0, 0, "ФИСКАЛНИ РАЧУН", "КРАЈ ФИСКАЛНОГ РАЧУНА", "ПРОМЕТ - ПРОДАЈА", "Укупан износ"],
    [2, 0, "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "КОПИЈА - ПРОДАЈА", "Укупан износ"],
    [1, 1, "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "ПРЕДРАЧУН - РЕФУНДАЦИЈА", "Укупан износ рефундације"],
    [3, 0, "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "ОВО НИЈЕ ФИСКАЛНИ РАЧУН", "ОБУКА - ПРОДАЈА", "Укупан износ"],
    [4, 1, "ФИСКАЛНИ РАЧУН", "КРАЈ ФИСКАЛНОГ РАЧУНА", "АВАНС - РЕФУНДАЦИЈА", "Укупан износ рефундације"],
    [7, 5, "ФИСКАЛНИ РАЧУН", "КРАЈ ФИСКАЛНОГ РАЧУНА", "ПРОМЕТ - ПРОДАЈА", "Укупан износ"],
  ])("invoice type %i, transaction type %i", (invoiceType, transactionType, banner, endBanner, title, totalLabel) => {
    const data = a4ReceiptData(receiptDocument({ invoiceType, transactionType }));
    expect(data.receipt).toMatchObject({ banner, endBanner, title, totalLabel, isFiscal: banner === "ФИСКАЛНИ РАЧУН" });
  });

  it("trims texts, drops blank ones, names payments and makes the QR a data URL", () => {
    const data = a4ReceiptData(receiptDocument({ header: { ...receiptDocument().header, buyerId: " 10:123 ", referentDocumentDT: "2026-01-02T10:00:00Z" } }));
    expect(data.issuer.companyName).toBe("Prodavnica Doo");
    expect(data.issuer.esirNumber).toBeNull();
    expect(data.buyer).toEqual({ id: "10:123", costCenter: null });
    expect(data.reference).toEqual({ number: null, dateTime: "2026-01-02T10:00:00Z" });
    expect(data.payments.map((p) => p.label)).toEqual(["Готовина", "Платна картица", "9"]);
    expect(data.receipt.qrCode).toBe(`data:image/gif;base64,${GIF}`);
    expect(a4ReceiptData(receiptDocument(), "data:image/png;base64,AAAA").receipt.qrCode).toBe("data:image/png;base64,AAAA");
    expect(a4ReceiptData(receiptDocument({ qrCode: null })).receipt.qrCode).toBeNull();
  });

  it.each([
    ["AB12CD34-AB12CD34-1234", "fiskalni-racun-AB12CD34-AB12CD34-1234.pdf"],
    ["  X/Y 1..2-", "fiskalni-racun-X-Y-1-2.pdf"],
    ["///", "fiskalni-racun.pdf"],
    [null, "fiskalni-racun.pdf"],
  ])("the file name of %s", (fiscalNumber, name) => {
    expect(a4ReceiptFileName(fiscalNumber)).toBe(name);
  });

  it("a copy carries the banner twice; no QR drops the image; a note adds its heading", () => {
    const copy = a4ReceiptModel(receiptDocument({ invoiceType: 2, qrCode: null, additionalText: "Hvala" }));
    const texts = JSON.stringify(copy.blocks);
    expect(copy.blocks[0]).toEqual({ type: "heading", level: 1, text: "ОВО НИЈЕ ФИСКАЛНИ РАЧУН" });
    expect(copy.blocks).toContainEqual({ type: "paragraph", align: "center", size: 14, text: "**ОВО НИЈЕ ФИСКАЛНИ РАЧУН**" });
    expect(copy.blocks[copy.blocks.length - 1]).toEqual({ type: "footer", pageNumbers: true, text: "ОВО НИЈЕ ФИСКАЛНИ РАЧУН" });
    expect(texts).not.toContain('"image"');
    expect(texts).toContain("Напомена");
    const fiscal = a4ReceiptModel(receiptDocument());
    expect(fiscal.blocks.filter((b) => b.type === "paragraph" && b.size === 14)).toEqual([]);
    expect(fiscal.metadata).toEqual({ title: "ФИСКАЛНИ РАЧУН AB12CD34-AB12CD34-1234", author: "Prodavnica Doo", subject: "ПРОМЕТ - ПРОДАЈА AB12CD34-AB12CD34-1234" });
    expect(JSON.stringify(fiscal.blocks)).toContain('{"label":"ПФР време:","value":"05.03.2026 14:07:09","bold":false}');
  });
});

describe("the rendered A4 receipt", () => {
  it("reads back with its banners, labels and totals on one page, Cyrillic as text", async () => {
    const renderer = new PdfDocumentRenderer(await loadNotoSansBase64());
    const bytes = renderer.toBytes(a4ReceiptModel(receiptDocument({ header: { ...receiptDocument().header, buyerId: "10:123456789" } })));
    const dir = mkdtempSync(join(tmpdir(), "a4-receipt-"));
    const file = join(dir, "receipt.pdf");
    writeFileSync(file, bytes);
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
    expect(info).toMatch(/Pages:\s+1\n/);
    expect(info).toMatch(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
    expect(info).toContain("Title:           ФИСКАЛНИ РАЧУН AB12CD34-AB12CD34-1234");
    const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    for (const expected of [
      "ФИСКАЛНИ РАЧУН",
      "КРАЈ ФИСКАЛНОГ РАЧУНА",
      "Врста рачуна:",
      "ПРОМЕТ",
      "ПФР број рачуна:",
      "AB12CD34-AB12CD34-1234",
      "05.03.2026 14:07:09",
      "ИД купца:",
      "Назив артикла",
      "Хлеб бели",
      "1.234,50",
      "2.469,00",
      "Готовина:",
      "2.000,00",
      "Укупан износ:",
      "2.544,00",
      "Укупан износ пореза:",
      "418,32",
      "Спецификација пореских стопа",
      "20,00%",
      "1/1",
    ]) {
      expect(text).toContain(expected);
    }
    expect(text).not.toContain("ОВО НИЈЕ");
    if (process.env.A4_RECEIPT_PNG) {
      writeFileSync(process.env.A4_RECEIPT_PNG, bytes);
    }
  });
});

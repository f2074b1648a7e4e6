import { describe, expect, it } from "vitest";

import { batchesOf } from "../blocks/importRun";
import { detectCsvDelimiter, issueKey, parseCsvNumber, parseProductCsv, PRODUCT_HEADER_NAMES, splitCsv, TEMPLATE_ROWS, writeProductCsv } from "./csv";
import { IMPORT_BATCH, productInputOf, productType, readAllProducts, sefTaxForEdit, showPrice } from "./product";

describe("the delimiter", () => {
  it.each([
    ["code;name;price", ";"],
    ["code,name,price", ","],
    ["code\tname\tprice", "\t"],
    ["a;b,c", ";"],
    ["a,b;c", ";"],
    ["a\tb,c", ","],
    ['"a;b;c",d,e', ","],
    ["nothing here", ";"],
    ["", ";"],
  ])("%j gives %j", (line, delimiter) => {
    expect(detectCsvDelimiter(line)).toBe(delimiter);
  });
});

describe("splitting", () => {
  it.each([
    ["a;b\r\nc;d\r\n", [["a", "b"], ["c", "d"]]],
    ["a;b\nc;d", [["a", "b"], ["c", "d"]]],
    ['"x;y";"say ""hi"""', [["x;y", 'say "hi"']]],
    ['"line\r\nbreak";2\n3;4', [["line\r\nbreak", "2"], ["3", "4"]]],
    ['ab"c;d"e;f', [["abc;de", "f"]]],
    ["a\n\nb", [["a"], [""], ["b"]]],
    ["a;\n", [["a", ""]]],
    ["", []],
  ])("%j", (text, records) => {
    expect(splitCsv(text, ";")).toEqual(records);
  });
});

describe("the price reader", () => {
  it.each([
    ["1.200,00", ";", 1200],
    ["1.234", ";", 1234],
    ["1.234", ",", 1.234],
    ["1.234.567", ";", 1234567],
    ["1.2345", ";", 1.2345],
    ["12,5", ",", 12.5],
    ["12,5", ";", 12.5],
    ["1,234.50", ",", 1234.5],
    ["1 200,00", ";", 1200],
    ["1.200,00RSD", ";", 1200],
    ["150.00", ";", 150],
    ["", ";", null],
    ["   ", ";", null],
    ["abc", ";", null],
    ["-5", ";", null],
  ])("%j with %j is %j", (cell, delimiter, value) => {
    expect(parseCsvNumber(cell, delimiter)).toBe(value);
  });
});

const codes = (text: string) => parseProductCsv(text).errors.map((e) => [e.line, e.code, e.params]);

describe("the product file", () => {
  it("reads the Serbian header with a grouped price and a Cyrillic label", () => {
    expect(parseProductCsv("Šifra;Naziv;Jedinična cena;Poreska oznaka\r\n7;Kafa;1.200,00;Ђ\r\n")).toEqual({
      rows: [{ code: 7, name: "Kafa", price: 1200, fiscalTax: "Ђ" }],
      errors: [],
      duplicates: 0,
    });
  });

  it("has the 27 header names", () => {
    expect(PRODUCT_HEADER_NAMES).toHaveLength(27);
    expect(new Set(PRODUCT_HEADER_NAMES).size).toBe(27);
  });

  it.each([
    ["\uFEFF", [[1, "fileEmpty", {}]]],
    ["\uFEFF\r\n  \r\n\t\n", [[1, "fileEmpty", {}]]],
    ["", [[1, "fileEmpty", {}]]],
    ["code;name\n1;Kafa", [[1, "missingColumns", { missing: "price", found: "code, name" }]]],
    ["Naziv;Barkod\nKafa;1", [[1, "missingColumns", { missing: "code, price", found: "Naziv, Barkod" }]]],
    ["code;name;price\n;Kafa;1", [[2, "missingCode", {}]]],
    ["code;name;price\n7a;Kafa;1", [[2, "codeNotNumber", { value: "7a" }]]],
    ["code;name;price\n-7;Kafa;1", [[2, "codeNotNumber", { value: "-7" }]]],
    ["code;name;price\n7;;1", [[2, "missingName", { code: 7 }]]],
    ["code;name;price\n7;Kafa;skupo", [[2, "priceNotNumber", { value: "skupo", code: 7 }]]],
    ["code;name;price\n7;Kafa;1\n007;Čaj;2", [[3, "duplicateCode", { code: 7 }]]],
    ["code;name;price\n7;Kafa;1\n7;;2", [[3, "missingName", { code: 7 }]]],
    ["code;name;price;gtin\n7;Kafa;1;1234567", [[2, "gtinInvalid", { value: "1234567", code: 7 }]]],
    ["code;name;price;gtin\n7;Kafa;1;123456789012345", [[2, "gtinInvalid", { value: "123456789012345", code: 7 }]]],
    ["code;name;price;gtin\n7;Kafa;1;8600000000011\n\n;;\n8;Čaj;2;", []],
  ])("%j gives %j", (text, issues) => {
    expect(codes(text)).toEqual(issues);
  });

  it("counts the duplicate and keeps the earlier record", () => {
    const result = parseProductCsv("code;name;price\n7;Kafa;1\n007;Čaj;2\n8;Sok;3");
    expect(result.rows.map((r) => [r.code, r.name])).toEqual([
      [7, "Kafa"],
      [8, "Sok"],
    ]);
    expect(result.duplicates).toBe(1);
  });

  it("keeps a quoted line break in one field and counts records, not lines, for the line number", () => {
    const result = parseProductCsv('code;name;price\n1;"Kafa\nespreso";1\n2;;2');
    expect(result.rows[0]?.name).toBe("Kafa\nespreso");
    expect(codes('code;name;price\n1;"Kafa\nespreso";1\n2;;2')).toEqual([[3, "missingName", { code: 2 }]]);
  });

  it("reads the leftmost of two columns naming one field, a comma file, and the optional cells as written", () => {
    expect(parseProductCsv("code,name,naziv,price,tip,jm\n1,Left,Right,\"12,5\",service,h").rows).toEqual([{ code: 1, name: "Left", price: 12.5, type: "service", unit: "h" }]);
  });

  it("loses nothing at the end without a final line break", () => {
    expect(parseProductCsv("code;name;price\n1;A;1\n2;B;2").rows).toHaveLength(2);
  });

  it.each([
    ["fileEmpty", "products.csvFileEmpty"],
    ["gtinInvalid", "products.csvGtinInvalid"],
  ] as const)("issue %s reads %s", (code, key) => {
    expect(issueKey(code)).toBe(key);
  });

  it("gives English fallback texts", () => {
    expect(parseProductCsv("code;name;price;gtin\n7;Kafa;1;12").errors[0]?.message).toBe('GTIN "12" for code 7 is not 8–14 digits.');
  });
});

describe("the import batches", () => {
  it("sends 450 rows as 200, 200 and 50 in file order", () => {
    const text = ["code;name;price", ...Array.from({ length: 450 }, (_, i) => `${i + 1};P${i + 1};${i},50`)].join("\r\n");
    const { rows } = parseProductCsv(text);
    const batches = batchesOf(rows, IMPORT_BATCH);
    expect(batches.map((b) => b.length)).toEqual([200, 200, 50]);
    expect(batches.flat().map((r) => r.code)).toEqual(rows.map((r) => r.code));
    expect(batches[2]?.[49]).toEqual({ code: 450, name: "P450", price: 449.5 });
  });
});

describe("the writer", () => {
  it("writes a BOM, the header, ';' and CR LF after every line, quoting only where needed", () => {
    expect(writeProductCsv([{ code: 3, name: 'Kafa; "Zlatna"', price: "12.50", fiscalTax: "Ђ", gtin: null, unit: "kom", type: "physical" }, { code: 4, name: "Čaj", price: "1.00" }])).toBe(
      '\uFEFFcode;name;price;fiscalTax;gtin;unit;type\r\n3;"Kafa; ""Zlatna""";12.50;Ђ;;kom;physical\r\n4;Čaj;1.00;;;;\r\n',
    );
  });

  it("reads back names holding ';', quotes and line breaks", () => {
    const products = [
      { code: 1, name: 'Kafa; "Zlatna"', price: "120.00", fiscalTax: "Ђ", gtin: "8600000000011", unit: "kom", type: "physical" },
      { code: 2, name: "Dva\r\nreda", price: "5.50", fiscalTax: "А", gtin: "", unit: "h", type: "service" },
      { code: 3, name: 'samo "navodnici"', price: "0.00", fiscalTax: "", gtin: "", unit: "", type: "digital" },
    ];
    const back = parseProductCsv(writeProductCsv(products));
    expect(back.errors).toEqual([]);
    expect(back.rows.map((r) => r.name)).toEqual(products.map((p) => p.name));
    expect(back.rows.map((r) => [r.code, r.price, r.fiscalTax, r.gtin, r.type])).toEqual([
      [1, 120, "Ђ", "8600000000011", "physical"],
      [2, 5.5, "А", undefined, "service"],
      [3, 0, undefined, undefined, "digital"],
    ]);
  });

  it("makes the template of the two sample rows, which the reader accepts", () => {
    const text = writeProductCsv(TEMPLATE_ROWS);
    expect(text).toBe("\uFEFFcode;name;price;fiscalTax;gtin;unit;type\r\n1;Primer proizvoda;1200,00;Ђ;;kom;physical\r\n2;Primer usluge;5000,00;Ђ;;h;service\r\n");
    expect(parseProductCsv(text).rows).toEqual([
      { code: 1, name: "Primer proizvoda", price: 1200, fiscalTax: "Ђ", unit: "kom", type: "physical" },
      { code: 2, name: "Primer usluge", price: 5000, fiscalTax: "Ђ", unit: "h", type: "service" },
    ]);
  });
});

describe("the product", () => {
  it.each([
    ["", "physical"],
    ["product", "physical"],
    [null, "physical"],
    ["service", "service"],
    ["bundle", "bundle"],
  ])("type %j reads %j", (raw, shown) => {
    expect(productType(raw)).toBe(shown);
  });

  it.each([
    ["1200.5", "1200.50"],
    ["abc", "abc"],
    ["", ""],
  ])("price %j shows %j", (raw, shown) => {
    expect(showPrice(raw)).toBe(shown);
  });

  it.each([
    ["standard", "20"],
    ["reduced", "10"],
    ["zero", "0"],
    ["S20", "S20"],
    [null, ""],
  ])("the VAT class %j opens as %j", (stored, value) => {
    expect(sefTaxForEdit(stored)).toBe(value);
  });

  it.each([
    [{ type: "service", name: "Rad", price: "12.5", sefTax: "", fiscalTax: "", code: " 12 ", gtin: "  ", unit: "" }, { type: "service", name: "Rad", price: "12.5", unit: "", code: 12 }],
    [{ type: "physical", name: "Kafa", price: "1", sefTax: "20", fiscalTax: "Ђ", code: "x", gtin: " 8600000000011 ", unit: "kom" }, { type: "physical", name: "Kafa", price: "1", sefTax: "20", fiscalTax: "Ђ", gtin: "8600000000011", unit: "kom" }],
  ])("the form's fields %j send %j", (fields, input) => {
    expect(productInputOf(fields)).toEqual(input);
  });

  it("reads every page of 100 until the total, and stops at an empty page", async () => {
    const asked: number[] = [];
    const all = Array.from({ length: 250 }, (_, i) => i);
    const got = await readAllProducts(async ({ page, pageSize }) => (asked.push(page), { data: all.slice((page - 1) * pageSize, page * pageSize), total: 250 }));
    expect(got).toEqual(all);
    expect(asked).toEqual([1, 2, 3]);
    const short = await readAllProducts(async ({ page }) => ({ data: page === 1 ? [1, 2] : [], total: 10 }));
    expect(short).toEqual([1, 2]);
    expect(await readAllProducts(async () => ({ data: [1] }))).toEqual([1]);
  });
});

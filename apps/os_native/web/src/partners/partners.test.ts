import { describe, expect, it } from "vitest";

import { avatarInitials, cardInitials, dottedDate, partnerValue, shortPersonName, shownDirections, slashDate, snapshotDate, telLink, turnoverText } from "./helpers";
import { importRegistryInBatches, parseRegistryCsv, REGISTRY_HEADER_NAMES, RegistryImportStopped } from "./registry";

describe("the registry file", () => {
  it("maps PIB, Naziv and E-pošta with blanks after the semicolons, keeps a hyphenated TIN's digits and counts a duplicate once", () => {
    const text = "PIB; Naziv; E-pošta\r\n101-234-569; Alfa d.o.o.; office@alfa.rs\r\n12345678; Kratak;\r\n101234569; Alfa opet; x@y.rs\r\n; Bez PIB-a;\r\n";
    expect(parseRegistryCsv(text)).toEqual({
      rows: [{ tin: "101234569", name: "Alfa d.o.o.", email: "office@alfa.rs" }],
      errors: [
        { line: 3, message: '"12345678" is not a valid TIN (9 digits required).' },
        { line: 5, message: "Missing TIN." },
      ],
      duplicates: 1,
    });
  });

  it("has the 37 header names", () => {
    expect(REGISTRY_HEADER_NAMES).toHaveLength(37);
    expect(new Set(REGISTRY_HEADER_NAMES).size).toBe(37);
  });

  it.each([
    ["\uFEFF", [{ line: 1, message: "The file is empty." }]],
    [" \r\n\r\n", [{ line: 1, message: "The file is empty." }]],
    ["Naziv;Grad\nAlfa;Beograd", [{ line: 1, message: 'No TIN column found. Add a column named "TIN" or "PIB" (other columns are optional).' }]],
    ["pib\n1012345690", [{ line: 2, message: '"1012345690" is not a valid TIN (9 digits required).' }]],
    ["pib\nabc", [{ line: 2, message: '"abc" is not a valid TIN (9 digits required).' }]],
  ])("%j gives %j", (text, errors) => {
    expect(parseRegistryCsv(text).errors).toEqual(errors);
  });

  it("takes the rightmost non-empty of two columns naming a field, the leftmost TIN column, and a BOM in a header cell", () => {
    const text = "\uFEFFPIB,Naziv,Skraćeni naziv,VAT,Adresa,Ulica\n101234569,Levo,Desno,999999999,Ulica 1,\n105550123,Samo levo,,,,Ulica 2";
    expect(parseRegistryCsv(text).rows).toEqual([
      { tin: "101234569", name: "Desno", street: "Ulica 1" },
      { tin: "105550123", name: "Samo levo", street: "Ulica 2" },
    ]);
    expect(parseRegistryCsv("\uFEFF\uFEFFPIB;Matični broj\n101234569;20123456").rows).toEqual([{ tin: "101234569", companyRegistrationId: "20123456" }]);
  });

  it("sends 1,200 rows as 500, 500 and 200 and reports 0, 500, 1000 and 1200 sent", async () => {
    const rows = Array.from({ length: 1200 }, (_, i) => ({ tin: String(100000000 + i) }));
    const sizes: number[] = [];
    const seen: number[] = [];
    const imported = await importRegistryInBatches(rows, async (items) => (sizes.push(items.length), sizes.length === 2 ? {} : { imported: items.length - 1 }), (p) => seen.push(p.done));
    expect(sizes).toEqual([500, 500, 200]);
    expect(seen).toEqual([0, 500, 1000, 1200]);
    expect(imported).toBe(499 + 500 + 199);
  });

  it("stops at a failed batch with the count imported before it", async () => {
    const rows = Array.from({ length: 1200 }, (_, i) => ({ tin: String(100000000 + i) }));
    let calls = 0;
    const run = importRegistryInBatches(rows, async (items) => {
      calls += 1;
      if (calls === 2) throw new Error("Bad gateway");
      return { imported: items.length };
    });
    await expect(run).rejects.toBeInstanceOf(RegistryImportStopped);
    await expect(run).rejects.toMatchObject({ imported: 500, message: "Bad gateway" });
  });
});

describe("the helpers", () => {
  it.each([
    ["Alfa Beta Gama", "AB"],
    ["alfa", "AL"],
    ["  Đorđe  ", "ĐO"],
    ["Ana", "AN"],
    ["", ""],
  ])("avatar initials of %j are %j", (name, initials) => {
    expect(avatarInitials(name)).toBe(initials);
  });

  it.each([
    ["Alfa 2 d.o.o.", "AD"],
    ["\"Beta\" trade", "BT"],
    ["123", ""],
    ["Šumadija", "Š"],
  ])("card initials of %j are %j", (name, initials) => {
    expect(cardInitials(name)).toBe(initials);
  });

  it.each([
    ["Marko Marković", "Marko M."],
    ["Marko", "Marko"],
    ["  Ana   Žikić Petrović ", "Ana Ž."],
    ["", null],
    [null, null],
  ])("the short name of %j is %j", (name, short) => {
    expect(shortPersonName(name)).toBe(short);
  });

  it.each([
    [" +381 (11) 123-4567 ", "tel:+381111234567"],
    ["011/123 456", "tel:011123456"],
  ])("the link of %j is %j", (phone, link) => {
    expect(telLink(phone)).toBe(link);
  });

  it.each([
    [["customer"], 0, 0, ["sales"]],
    [["supplier"], 0, 0, ["purchase"]],
    [[], 0, 0, ["sales"]],
    [[], 0, 3, ["purchase"]],
    [["customer"], 0, 2, ["sales", "purchase"]],
  ])("roles %j with %j sales and %j purchases show %j", (roles, sales, purchases, shown) => {
    expect(shownDirections(roles, sales, purchases)).toEqual(shown);
  });

  it("writes the dates and amounts of the list and the page", () => {
    expect(dottedDate("2026-03-05T10:00:00")).toBe("05.03.2026");
    expect(slashDate("2026-03-05T10:00:00")).toBe("05/03/2026");
    expect(dottedDate(null)).toBe("—");
    expect(snapshotDate("2026-03-05")).toBe("5.3.2026.");
    expect(snapshotDate(null)).toBeNull();
    expect(turnoverText(1234567.5)).toBe("1.234.567,50");
    expect(turnoverText(0)).toBe("—");
  });
});

describe("the partner form's value", () => {
  const base = { name: " Alfa ", companyId: "", tin: "101234569", address: " ", email: "a@b.rs", phone: "", defaultCurrency: "EUR" };

  it("drops automatic acceptance and its amount once supplier is unticked", () => {
    const fields = { ...base, sefAutoAccept: "on", sefAutoAcceptMaxAmount: "1500,5" };
    expect(partnerValue(fields, ["customer", "supplier"])).toEqual({
      roles: ["customer", "supplier"],
      name: "Alfa",
      tin: "101234569",
      email: "a@b.rs",
      defaultCurrency: "EUR",
      sefAutoAccept: true,
      sefAutoAcceptMaxAmount: 1500.5,
    });
    expect(partnerValue(fields, ["customer"])).toEqual({ roles: ["customer"], name: "Alfa", tin: "101234569", email: "a@b.rs", defaultCurrency: "EUR", sefAutoAccept: false, sefAutoAcceptMaxAmount: null });
  });

  it.each([
    ["", null],
    ["-5", null],
    ["abc", null],
    ["0", 0],
  ])("an amount of %j reads %j", (amount, read) => {
    expect(partnerValue({ ...base, sefAutoAccept: "on", sefAutoAcceptMaxAmount: amount }, ["supplier"]).sefAutoAcceptMaxAmount).toBe(read);
  });
});

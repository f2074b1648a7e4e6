import { describe, expect, it } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { issueKey, parseProductCsv } from "./csv";

// Every refusal of the product file, with the texts each locale shows for it.
const CASES: [string, string, string][] = [
  ["\uFEFF", "The file is empty.", "Fajl je prazan."],
  ["code;naziv\n1;A", "The file needs a column for price. Found: code, naziv", "Fajlu nedostaje kolona: price. Pronađeno: code, naziv"],
  ["code;name;price\n;A;1", "Missing code.", "Nedostaje šifra."],
  ["code;name;price\nA1;A;1", 'Code "A1" must be a whole number.', "Šifra „A1“ mora biti ceo broj."],
  ["code;name;price\n7;;1", "Missing name for code 7.", "Nedostaje naziv za šifru 7."],
  ["code;name;price\n7;A;x", 'Price "x" for code 7 is not a number.', "Cena „x“ za šifru 7 nije broj."],
  ["code;name;price\n7;A;1\n7;B;1", "Code 7 appears more than once.", "Šifra 7 se javlja više puta."],
  ["code;name;price;ean\n7;A;1;12", 'GTIN "12" for code 7 is not 8–14 digits.', "Bar kod „12“ za šifru 7 nema 8–14 cifara."],
];

describe("the product file's refusals", () => {
  it.each(CASES)("%j reads %j and %j", (text, en, sr) => {
    const [issue] = parseProductCsv(text).errors;
    expect(issue).toBeDefined();
    expect(translations("pos", "en")(issueKey(issue!.code), issue!.params)).toBe(en);
    expect(translations("pos", "sr")(issueKey(issue!.code), issue!.params)).toBe(sr);
    expect(issue!.message).toBe(en);
  });
});

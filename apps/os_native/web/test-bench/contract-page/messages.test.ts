import { readFileSync } from "node:fs";

import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";

const read = (locale: string) =>
  JSON.parse(readFileSync(new URL(`./messages/${locale}/contractBench.json`, import.meta.url), "utf8")) as Record<string, string>;

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)/g)].map((m) => m[1]).sort();

describe("the contract bench page's messages", () => {
  it("have the same keys and placeholders in sr and en, and each one reads", () => {
    const sr = read("sr");
    const en = read("en");
    expect(Object.keys(en).sort()).toEqual(Object.keys(sr).sort());
    for (const key of Object.keys(sr)) {
      expect(placeholders(en[key] as string), key).toEqual(placeholders(sr[key] as string));
      expect(() => new IntlMessageFormat(sr[key] as string, "sr").format({ text: "t", token: "k", message: "m" })).not.toThrow();
      expect(() => new IntlMessageFormat(en[key] as string, "en").format({ text: "t", token: "k", message: "m" })).not.toThrow();
    }
  });
});

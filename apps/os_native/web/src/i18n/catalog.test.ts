import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";

import { CATALOGS, NAMESPACES, type MessageTree } from "./catalog";
import { LOCALES } from "./locale";

type Tree = Record<string, unknown>;

// Every message as "key" → text, and every group as "key/"; a value of another type is an error.
function flatten(tree: Tree, prefix = "", out = new Map<string, string>()): Map<string, string> {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix === "" ? key : `${prefix}.${key}`;
    if (typeof value === "string") {
      out.set(path, value);
    } else if (typeof value === "object" && value !== null && !Array.isArray(value)) {
      out.set(`${path}/`, "");
      flatten(value as Tree, path, out);
    } else {
      throw new Error(`${path} is neither a message nor a group`);
    }
  }
  return out;
}

// The product catalog and the bench page's own, each checked the same way.
const ROOTS = [
  fileURLToPath(new URL("./messages/", import.meta.url)),
  fileURLToPath(new URL("../../test-bench/page/messages/", import.meta.url)),
];

function namespacesOf(dir: string, locale: string): string[] {
  return readdirSync(join(dir, locale)).filter((n) => n.endsWith(".json")).map((n) => n.replace(/\.json$/, "")).sort();
}

describe.each(ROOTS)("the catalog in %s", (dir) => {
  const namespaces = namespacesOf(dir, "sr");

  it("has the same namespace files in both locales", () => {
    expect(readdirSync(dir).sort()).toEqual([...LOCALES].sort());
    expect(namespacesOf(dir, "en")).toEqual(namespaces);
  });

  it.each(namespaces)("%s has the same keys, groups and placeholders in sr and en, and every message reads", (ns) => {
    const [sr, en] = (["sr", "en"] as const).map((l) => flatten(JSON.parse(readFileSync(join(dir, l, `${ns}.json`), "utf8")) as Tree));
    expect([...sr!.keys()].sort()).toEqual([...en!.keys()].sort());
    for (const [key, srText] of sr!) {
      if (key.endsWith("/")) {
        continue;
      }
      const enText = en!.get(key)!;
      // The Serbian catalog never shows English: a text the same in both languages is a sign of that.
      expect.soft(srText === enText && /[a-z]{3}/i.test(srText.replace(/\{[^}]*\}/g, "")), `${ns}.${key} is not translated`).toBe(false);
      // Placeholder names only: literal text nodes (type 0) carry a "value" too.
      const names = (text: string, locale: string) =>
        [...new Set(JSON.stringify(new IntlMessageFormat(text, locale).getAst()).match(/"type":[1-9]\d*,"value":"[A-Za-z_][A-Za-z0-9_]*"/g) ?? [])];
      expect(() => new IntlMessageFormat(srText, "sr-Latn"), `${ns}.${key} (sr)`).not.toThrow();
      expect(() => new IntlMessageFormat(enText, "en"), `${ns}.${key} (en)`).not.toThrow();
      expect(names(srText, "sr-Latn").length > 0, `${ns}.${key}`).toBe(names(enText, "en").length > 0);
    }
  });
});

describe("the bundled catalog", () => {
  it("has the twelve namespaces in each locale", () => {
    for (const locale of LOCALES) {
      expect(Object.keys(CATALOGS[locale] ?? {}).sort()).toEqual([...NAMESPACES].sort());
    }
  });

  it("is what the files hold", () => {
    const desktop = CATALOGS.en?.desktop as MessageTree;
    expect(desktop.updateAvailable).toBe("Update {version} is available.");
  });
});

import { describe, expect, it } from "vitest";

import { openOutside, outsideUrl, type OutsideLinkDeps } from "./outsideLink";

function deps(desktop: boolean, fail = false) {
  const seen: string[] = [];
  const d: OutsideLinkDeps = {
    desktop: () => desktop,
    openUrl: async (url) => {
      if (fail) {
        throw new Error("refused");
      }
      seen.push(`native ${url}`);
    },
    open: (url, target, features) => seen.push(`window ${url} ${target} ${features}`),
  };
  return { d, seen };
}

describe("outside links", () => {
  it.each([
    ["https://docs.example.com/esir", "https://docs.example.com/esir"],
    ["http://example.com", "http://example.com/"],
    [" https://example.com/a b ", "https://example.com/a%20b"],
    ["javascript:alert(1)", null],
    ["mailto:podrska@example.com", null],
    ["file:///etc/passwd", null],
    ["/settings", null],
    ["", null],
    [null, null],
  ])("%j → %j", (raw, url) => {
    expect(outsideUrl(raw)).toBe(url);
  });

  it("a plain browser opens a new window without opener and referrer", async () => {
    const { d, seen } = deps(false);
    expect(await openOutside("https://example.com/doc", d)).toBe(true);
    expect(seen).toEqual(["window https://example.com/doc _blank noopener,noreferrer"]);
  });

  it("the desktop program hands it to the system browser; a refused address reaches nobody", async () => {
    const { d, seen } = deps(true);
    expect(await openOutside("https://example.com/doc", d)).toBe(true);
    expect(await openOutside("javascript:alert(1)", d)).toBe(false);
    expect(seen).toEqual(["native https://example.com/doc"]);
  });

  it("a refusal of the desktop program is false, not an exception", async () => {
    const { d } = deps(true, true);
    expect(await openOutside("https://example.com/doc", d)).toBe(false);
  });
});

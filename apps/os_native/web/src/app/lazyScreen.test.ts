import { describe, expect, it } from "vitest";

import { guardedImport, type LostModuleEnv } from "./lazyScreen";

function env() {
  const values = new Map<string, string>();
  let reloads = 0;
  const e: LostModuleEnv = {
    session: { getItem: (k) => values.get(k) ?? null, setItem: (k, v) => void values.set(k, v) },
    reload: () => void (reloads += 1),
  };
  return { e, reloads: () => reloads };
}

const settle = (p: Promise<unknown>) => Promise.race([p.then(() => "resolved", (error: Error) => error.message), new Promise((r) => setTimeout(() => r("pending"), 20))]);

describe("the lost-module guard", () => {
  it.each([
    "Failed to fetch dynamically imported module: http://x/assets/a.js",
    "error loading dynamically imported module: http://x/assets/a.js",
    "Importing a module script failed.",
  ])("%s reloads once, then the failure is thrown in a form nothing reloads for", async (message) => {
    const { e, reloads } = env();
    const load = guardedImport(async () => {
      throw new TypeError(message);
    }, () => e);
    expect(await settle(load())).toBe("pending");
    expect(reloads()).toBe(1);
    expect(await settle(load())).toBe(`The screen's module is still missing after a reload (${message})`);
    expect(reloads()).toBe(1);
  });

  it("another failure is thrown at once without a reload", async () => {
    const { e, reloads } = env();
    const load = guardedImport(async () => {
      throw new SyntaxError("Unexpected token");
    }, () => e);
    expect(await settle(load())).toBe("Unexpected token");
    expect(reloads()).toBe(0);
  });
});

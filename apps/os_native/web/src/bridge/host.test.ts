import { describe, expect, it } from "vitest";

import { hasIpcBridge, isDesktopHost } from "./host";

describe("DesktopHostCheck", () => {
  const invoke = (): undefined => undefined;
  it.each<[string, object, boolean, boolean]>([
    ["the framework's flag", { __TORVIK_DESKTOP__: true, __TORVIK__: { invoke } }, true, true],
    ["a plain browser window", {}, false, false],
    ["a flag that is not true", { __TORVIK_DESKTOP__: "yes" }, false, false],
    ["a bridge object without the flag", { __TORVIK__: { invoke } }, false, true],
    ["a bridge without invoke", { __TORVIK__: {} }, false, false],
  ])("%s", (_name, global, inside, bridge) => {
    expect(isDesktopHost(global)).toBe(inside);
    expect(hasIpcBridge(global)).toBe(bridge);
  });

  it("is false for the test process itself, which is no desktop page", () => {
    expect(isDesktopHost()).toBe(false);
  });
});

import { describe, expect, it } from "vitest";

import { settingsEntryActive } from "./Layout";

describe("the settings list's highlight", () => {
  it.each([
    ["/settings/members", "/settings/members", true],
    ["/settings/members", "/settings/members/invite", true],
    ["/settings/members", "/settings/membership", false],
    ["/settings/organization", "/settings/organization", true],
    ["/settings/organization", "/settings/organization/logo", false],
  ])("%s on %s: %s", (entry, path, active) => {
    expect(settingsEntryActive(entry, path)).toBe(active);
  });
});

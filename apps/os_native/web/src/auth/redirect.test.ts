import { describe, expect, it } from "vitest";

import { safeRedirect } from "./redirect";

describe("the redirect filter", () => {
  it.each([
    ["/pos/invoices?direction=sales", "/pos/invoices?direction=sales"],
    ["/accept-invitation/inv-1", "/accept-invitation/inv-1"],
    ["/", "/"],
    ["//evil.example", "/"],
    ["/\\evil.example", "/"],
    ["https://evil.example", "/"],
    ["javascript:alert(1)", "/"],
    ["/%2F%2Fevil.example", "/"],
    ["/%252F%252Fevil.example", "/"],
    ["/%5Cevil.example", "/"],
    ["/\t/evil.example", "/"],
    ["pos/invoices", "/"],
    ["/%E0%A4%A", "/"],
    ["", "/"],
    [undefined, "/"],
  ])("%s → %s", (raw, expected) => {
    expect(safeRedirect(raw)).toBe(expected);
  });
});

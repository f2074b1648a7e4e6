import { describe, expect, it } from "vitest";

import { routePathOf } from "./entryPath";

describe("routePathOf", () => {
  it.each([
    ["/index.html", "/"],
    ["/", "/"],
    ["/pos/invoices", "/pos/invoices"],
    ["/en/index.html", "/en/index.html"],
    ["/index.html/x", "/index.html/x"],
  ])("%s is the route %s", (path, route) => {
    expect(routePathOf(path)).toBe(route);
  });
});

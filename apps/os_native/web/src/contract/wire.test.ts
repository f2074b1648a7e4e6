import { describe, expect, it } from "vitest";

import { fromQuery, toQuery } from "./wire";

describe("bracket queries", () => {
  it("read back what they write, lists from indexes", () => {
    const input = { page: 2, filters: [{ column: "a", value: ["x", "y"] }], options: { splitByDate: true } };
    expect(fromQuery(new URLSearchParams(toQuery(input).toString()))).toEqual({
      page: "2",
      filters: [{ column: "a", value: ["x", "y"] }],
      options: { splitByDate: "true" },
    });
  });

  it("ignore keys that name the prototype", () => {
    const read = fromQuery(new URLSearchParams("__proto__[polluted]=1&a[constructor][prototype][polluted]=1&b=2"));
    expect(read).toEqual({ b: "2" });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

import { describe, expect, it } from "vitest";

import { serverSort } from "./listControls";

const contactIsEmail = (column: string) => (column === "contact" ? "email" : column);

describe("the sort the server is asked for", () => {
  it.each([
    ["no sort", null, false, {}],
    ["a column descending", { id: "code", desc: true }, false, { sortBy: "code", sortOrder: "desc" }],
    ["a renamed column", { id: "contact", desc: false }, false, { sortBy: "email", sortOrder: "asc" }],
    ["a narrow screen without a sort", null, true, { sortBy: "name", sortOrder: "asc" }],
    ["a narrow screen over a chosen sort", { id: "contact", desc: true }, true, { sortBy: "name", sortOrder: "asc" }],
  ])("%s", (_name, sort, narrow, asked) => {
    expect(serverSort(sort, narrow, contactIsEmail)).toEqual(asked);
  });
});

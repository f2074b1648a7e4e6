import { describe, expect, it } from "vitest";

import { invoiceSearch, productSearch, redirectSearch, taskSearch } from "./search";

describe("route search parameters", () => {
  it.each<[Record<string, unknown>, unknown]>([
    [{ direction: "foo", drafts: 1 }, { drafts: true }],
    [{ direction: "purchase", documentKind: "credit_note", invoice: "inv-1", new: true, drafts: "true" }, { direction: "purchase", documentKind: "credit_note", invoice: "inv-1", new: "1", drafts: true }],
    [{ documentKind: "bill", invoice: "", new: "yes", drafts: "1", page: 2 }, {}],
    [{ new: 1, drafts: true }, { new: "1", drafts: true }],
  ])("invoices %j → %j", (raw, expected) => {
    expect(invoiceSearch(raw)).toEqual(expected);
  });

  it("products, tasks and the sign-in pages", () => {
    expect(productSearch({ gtin: 8600123 })).toEqual({ gtin: "8600123" });
    expect(productSearch({ gtin: "" })).toEqual({});
    expect(taskSearch({ new: "1" })).toEqual({ new: "1" });
    expect(taskSearch({ new: 0 })).toEqual({});
    expect(redirectSearch({ redirect: "/pos/invoices" })).toEqual({ redirect: "/pos/invoices" });
    expect(redirectSearch({ redirect: 3 })).toEqual({});
  });
});

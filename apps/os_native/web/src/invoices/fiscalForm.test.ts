import { describe, expect, it } from "vitest";

import { additionalDataOpen, fiscalInvoiceTypes, footerBlock } from "./fiscalForm";

describe("the fiscal form", () => {
  it("offers normal, proforma, training and advance, a copy only when current", () => {
    expect(fiscalInvoiceTypes("0").map((o) => o.value)).toEqual(["0", "1", "3", "4"]);
    expect(fiscalInvoiceTypes("2").map((o) => o.value)).toEqual(["0", "1", "2", "3", "4"]);
  });

  it.each<[string, Parameters<typeof additionalDataOpen>[0], boolean]>([
    ["a plain 10 with the partner's TIN stays closed", { kind: "10", value: "101", partnerTin: "101", optionalKind: "", optionalValue: "" }, false],
    ["an empty identification stays closed", { kind: "10", value: "", partnerTin: "", optionalKind: "", optionalValue: "" }, false],
    ["another value opens it", { kind: "10", value: "999", partnerTin: "101", optionalKind: "", optionalValue: "" }, true],
    ["another code opens it", { kind: "11", value: "", partnerTin: "", optionalKind: "", optionalValue: "" }, true],
    ["an optional field opens it", { kind: "10", value: "", partnerTin: "", optionalKind: "20", optionalValue: "" }, true],
  ])("%s", (_name, state, open) => {
    expect(additionalDataOpen(state)).toBe(open);
  });

  it.each<[string, Partial<Parameters<typeof footerBlock>[0]>, string | null]>([
    ["the device block comes first", { block: "pin_required" }, "invoices.sdcCreateBlocked.pin_required"],
    ["payments short of the total", { payments: [{ paymentType: 1, amount: 99 }] }, "invoices.paymentSplitMustMatchTotal"],
    ["an advance without lines", { invoiceType: "4", lineCount: 0 }, "advances.orderSectionNeedsItems"],
    ["an advance paid in full plus more", { invoiceType: "4", payments: [{ paymentType: 1, amount: 200 }] }, "invoices.paymentSplitAdvanceRequired"],
    ["cash covering the total", {}, null],
  ])("%s", (_name, state, reason) => {
    expect(footerBlock({ block: null, invoiceType: "0", transactionType: "0", lineCount: 1, total: 100, payments: [{ paymentType: 1, amount: 100 }], ...state })).toBe(reason);
  });
});

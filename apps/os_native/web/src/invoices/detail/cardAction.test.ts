import { describe, expect, it } from "vitest";

import { cardAction, type CardRow } from "./cardAction";

describe("cardAction", () => {
  const sale: CardRow = { id: "a", direction: "sales", state: "final", processingKind: "efaktura" };
  it.each([
    ["a final e-invoice not yet on SEF is sent", sale, "sendToSef"],
    ["an e-invoice already on SEF offers nothing", { ...sale, efakturaStatus: "Sent" }, null],
    ["a rejected e-invoice is sent again", { ...sale, efakturaStatus: "Rejected" }, "sendToSef"],
    ["a plain invoice with a buyer PIB is sent", { ...sale, processingKind: "basic", buyerTin: "101234569" }, "sendToSef"],
    ["a plain invoice without a buyer PIB offers nothing", { ...sale, processingKind: "basic" }, null],
    ["a draft e-invoice offers nothing", { ...sale, state: "draft" }, null],
    ["a receipt draft is fiscalized", { ...sale, processingKind: "fiscalization", state: "draft" }, "fiscalize"],
    ["a signed receipt is copied", { ...sale, processingKind: "fiscalization", fiscalStatus: "fiscalized" }, "copy"],
    ["a final receipt not yet signed offers nothing here", { ...sale, processingKind: "fiscalization", fiscalStatus: "failed" }, null],
    ["a stored fiscal operation offers nothing", { ...sale, processingKind: "fiscalization", fiscalStatus: "fiscalized", recordKind: "fiscal_operation" }, null],
    ["a purchase offers nothing", { ...sale, direction: "purchase" }, null],
  ] as const)("%s", (_name, row, expected) => {
    expect(cardAction(row)).toBe(expected);
  });
});

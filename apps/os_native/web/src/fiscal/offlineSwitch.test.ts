import { describe, expect, it } from "vitest";

import { createBlockedBy, createPlan, fallBackToOffline, offlineActions, offlineSigningReady, qualifiesForOfflineSigning, screenOffline } from "./offlineSwitch";

const SALE = { direction: "sales", invoiceType: 0, transactionType: 0, itemCount: 2 };

describe("the invoice screen's switch to offline signing", () => {
  it.each([
    ["a plain sale", SALE, true],
    ["a purchase", { ...SALE, direction: "purchase" }, false],
    ["a proforma", { ...SALE, invoiceType: 1 }, false],
    ["a refund", { ...SALE, transactionType: 1 }, false],
    ["an advance continuation", { ...SALE, advanceContinuation: true }, false],
    ["a referent document", { ...SALE, referentDocumentNumber: "A-B-1" }, false],
    ["no items", { ...SALE, itemCount: 0 }, false],
  ])("%s qualifies: %s", (_name, invoice, qualifies) => {
    expect(qualifiesForOfflineSigning(invoice)).toBe(qualifies);
  });

  it.each([
    [{ offlineSaleAvailable: true, offline: true, capable: true, readiness: "ready" as const }, true],
    [{ offlineSaleAvailable: false, offline: true, capable: true, readiness: "ready" as const }, false],
    [{ offlineSaleAvailable: true, offline: false, capable: true, readiness: "ready" as const }, false],
    [{ offlineSaleAvailable: true, offline: true, capable: false, readiness: "ready" as const }, false],
    [{ offlineSaleAvailable: true, offline: true, capable: true, readiness: "pin_required" as const }, false],
  ])("ready for %o: %s", (state, ready) => {
    expect(offlineSigningReady(state)).toBe(ready);
  });

  it("tolerates an unreachable or loading back end only for a qualifying invoice", () => {
    expect(createBlockedBy("unreachable", true)).toBeNull();
    expect(createBlockedBy("loading", true)).toBeNull();
    expect(createBlockedBy("pin_required", true)).toBe("pin_required");
    expect(createBlockedBy("unreachable", false)).toBe("unreachable");
  });

  it("signs offline at once only with the server unreachable now, and falls back on a network failure", () => {
    expect(createPlan({ qualifies: true, ready: true, serverUnreachableNow: true })).toBe("sign-offline");
    expect(createPlan({ qualifies: true, ready: true, serverUnreachableNow: false })).toBe("create-on-server");
    expect(createPlan({ qualifies: false, ready: true, serverUnreachableNow: true })).toBe("create-on-server");
    expect(fallBackToOffline({ qualifies: true, networkFailure: true })).toBe(true);
    expect(fallBackToOffline({ qualifies: true, networkFailure: false })).toBe(false);
    expect(screenOffline(false, true)).toBe(true);
    expect(screenOffline(false, false)).toBe(false);
  });

  it("offers the offline copy and refund only when ready and allowed", () => {
    expect(offlineActions({ offlineCopyable: true, offlineRefundable: false }, true)).toEqual({ copy: true, refund: false });
    expect(offlineActions({ offlineCopyable: true, offlineRefundable: true }, false)).toEqual({ copy: false, refund: false });
  });
});

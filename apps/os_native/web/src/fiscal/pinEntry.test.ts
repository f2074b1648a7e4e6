import { describe, expect, it } from "vitest";

import { submitPin, type PinEntryDeps } from "./pinEntry";

function world(over: Partial<PinEntryDeps>) {
  const seen: string[] = [];
  const deps: PinEntryDeps = {
    offline: false,
    verify: async () => ({ success: true, fetchedAt: "t" }),
    t: (key) => key,
    success: (text) => void seen.push(`success ${text}`),
    error: (text) => void seen.push(`error ${text}`),
    setDialogError: (text) => void seen.push(`dialog ${text}`),
    close: () => void seen.push("close"),
    refetchStatus: () => void seen.push("refetch"),
    ...over,
  };
  return { deps, seen };
}

describe("a PIN submitted on a fiscal screen", () => {
  it.each<[string, Partial<PinEntryDeps>, boolean, string[]]>([
    ["online, accepted", {}, true, ["dialog null", "success invoices.pinVerified", "close", "refetch"]],
    [
      "online, refused with the back end's text",
      { verify: async () => ({ success: false, fetchedAt: "t", error: { code: "SDC_PIN_REJECTED", message: "Wrong PIN (2100)" } }) },
      false,
      ["dialog null", "dialog Wrong PIN (2100)", "error Wrong PIN (2100)", "refetch"],
    ],
    ["online, refused without a text", { verify: async () => ({ success: false, fetchedAt: "t" }) }, false, ["dialog null", "dialog invoices.pinNotValid", "error invoices.pinNotValid", "refetch"]],
    ["online, the call fails", { verify: async () => Promise.reject(new Error("No local fiscal device transport is configured")) }, false, [
      "dialog null",
      "dialog No local fiscal device transport is configured",
      "error No local fiscal device transport is configured",
      "refetch",
    ]],
    ["offline, accepted", { offline: true, verifyOffline: async () => ({ success: true }) }, true, ["dialog null", "success invoices.pinVerified", "close"]],
    [
      "offline, refused with the tries left",
      { offline: true, verifyOffline: async () => ({ success: false, message: "PIN verification failed (2 tries left)" }) },
      false,
      ["dialog null", "dialog PIN verification failed (2 tries left)", "error PIN verification failed (2 tries left)"],
    ],
  ])("%s", async (_name, over, ok, seen) => {
    const w = world(over);
    expect(await submitPin("1234", w.deps)).toBe(ok);
    expect(w.seen).toEqual(seen);
    expect(w.seen.join(" ")).not.toContain("1234");
  });
});

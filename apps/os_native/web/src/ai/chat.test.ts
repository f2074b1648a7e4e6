import { describe, expect, it } from "vitest";

import { knowledgeSendable, localMessage, sendable, sendFailureText, shownMessages, usagePercent } from "./chat";

const at = "2026-05-01T10:00:00.000Z";

describe("the shown messages", () => {
  it("keep user and assistant messages with content and hide tool, system, blank and empty ones", () => {
    const answer = [
      { id: "m1", role: "user" as const, content: "How much did we sell?", createdAt: at },
      { id: "m2", role: "assistant" as const, content: "   \n ", createdAt: at },
      { id: "m3", role: "tool" as const, content: '{"total": 12}', createdAt: at },
      { id: "m4", role: "assistant" as const, content: null, createdAt: at },
      { id: "m5", role: "system" as const, content: "You are helpful.", createdAt: at },
      { id: "m6", role: "assistant" as const, content: "12 invoices.\nAll paid.", createdAt: at },
    ];
    expect(shownMessages(answer)).toEqual([
      { id: "m1", role: "user", content: "How much did we sell?" },
      { id: "m6", role: "assistant", content: "12 invoices.\nAll paid." },
    ]);
  });

  it("number a message just sent after those shown before it", () => {
    expect(localMessage("hi", 0)).toEqual({ id: "local-0", role: "user", content: "hi" });
    expect(localMessage("again", 3).id).toBe("local-3");
  });
});

describe("the limits", () => {
  it.each([
    ["", false],
    ["   ", false],
    ["a", true],
    ["x".repeat(8000), true],
    [` ${"x".repeat(8000)} `, true],
    ["x".repeat(8001), false],
  ])("a message of %#: %s", (text, ok) => {
    expect(sendable(text)).toBe(ok);
  });

  it.each([
    ["", "c", false],
    ["t", " ", false],
    ["t".repeat(200), "c", true],
    ["t".repeat(201), "c", false],
    ["t", "c".repeat(20_000), true],
    ["t", "c".repeat(20_001), false],
  ])("a knowledge entry %#: %s", (title, content, ok) => {
    expect(knowledgeSendable(title, content)).toBe(ok);
  });
});

describe("a failed send", () => {
  const quota = "Your AI allowance for this month is used up. Upgrade your plan or wait for the next period.";
  it.each([
    ["the quota code", new Error("AI_QUOTA_EXCEEDED: monthly limit reached"), quota],
    ["the code inside a longer text", new Error("Request failed (AI_QUOTA_EXCEEDED)"), quota],
    ["another failure", new Error("The AI provider is not configured."), "The AI provider is not configured."],
    ["a thrown text", "network down", "network down"],
  ])("%s", (_name, error, text) => {
    expect(sendFailureText(error, quota)).toBe(text);
  });

  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [250, 1000, 25],
    [1500, 1000, 100],
  ])("%i of %i fills %i %%", (used, quotaTokens, percent) => {
    expect(usagePercent(used, quotaTokens)).toBe(percent);
  });
});

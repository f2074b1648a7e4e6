// The double's scripted assistant, its usage, settings and knowledge through the real client.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ACTION_SUMMARY, TOKENS_PER_TURN } from "./handlers/ai";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

describe("the double's assistant", () => {
  let double: BackendDouble<unknown>;
  let client: ReturnType<typeof createClient<NonNullable<(typeof programContract)["_types"]>>>;

  beforeAll(async () => {
    double = programDouble("test");
    const origin = await double.listen();
    client = createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => "test-connect-token", getLocale: () => "en" });
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  it("keeps the conversation, proposes an action to confirm, counts the usage and refuses over the quota", async () => {
    const first = await client.ai.sendMessage({ message: "How much did we sell?" });
    expect(first).toMatchObject({ conversationId: "conv-1", pendingAction: null, truncated: false, answer: "You sold 1,234,567.00 RSD last month." });
    const tool = await client.ai.sendMessage({ conversationId: "conv-1", message: "Use a tool, and keep it long" });
    expect(tool.messages.map((m) => m.role)).toEqual(["tool", "assistant", "assistant"]);
    expect(tool).toMatchObject({ conversationId: "conv-1", truncated: true });
    const action = await client.ai.sendMessage({ message: "Do the action" });
    expect(action.pendingAction).toMatchObject({ summary: ACTION_SUMMARY });
    expect(await client.ai.confirmToolCall({ invocationId: action.pendingAction!.invocationId, decision: "reject" })).toMatchObject({ executed: false, pendingAction: null });
    expect(await client.ai.getUsage({})).toMatchObject({ totalTokens: 4 * TOKENS_PER_TURN, requestCount: 4, exceeded: false });
    await expect(client.ai.sendMessage({ message: "over the quota" })).rejects.toMatchObject({ message: expect.stringContaining("AI_QUOTA_EXCEEDED") });
    await expect(client.ai.sendMessage({ message: "x".repeat(8001) })).rejects.toThrow();
  });

  it("saves the settings given and the knowledge entries", async () => {
    expect(await client.ai.updateSettings({ model: null, autonomy: "readOnly", disabledToolCategories: ["reports"] })).toMatchObject({ model: null, autonomy: "readOnly", disabledToolCategories: ["reports"], enabled: true });
    const { entry } = await client.ai.upsertKnowledge({ category: "policy", title: "Returns", content: "Within 14 days.", pinned: true });
    await client.ai.upsertKnowledge({ id: entry.id, category: "policy", title: "Returns", content: "Within 30 days." });
    expect((await client.ai.listKnowledge({})).entries).toEqual([{ ...entry, content: "Within 30 days." }]);
    await expect(client.ai.upsertKnowledge({ category: "policy", title: "t".repeat(201), content: "x" })).rejects.toThrow();
    expect(await client.ai.deleteKnowledge({ id: entry.id })).toEqual({ deleted: true });
  });
});

// The assistant on the double: a scripted conversation chosen by words in the message ("action" asks
// for a confirmation, "tool" answers with a tool message and a blank assistant message beside the
// answer, "html" answers with markup, "long" stops early, "quota" is refused with AI_QUOTA_EXCEEDED,
// anything else gets a plain answer), the month's usage counted per organisation, the settings and
// the company knowledge.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row } from "../state";

type Groups = NonNullable<(typeof contract)["_types"]>;

export const AI_QUOTA = 100_000;
export const TOKENS_PER_TURN = 1_250;
export const HTML_ANSWER = "<b>Bold</b> <script>document.body.dataset.ran='yes'</script>\nSecond line & more";
export const ACTION_SUMMARY = "Create a draft invoice for Alfa d.o.o. of 12,000.00 RSD";

interface AiState extends Row {
  promptTokens: number;
  completionTokens: number;
  requestCount: number;
  conversations: number;
  invocations: number;
  enabled: boolean;
  model: string | null;
  temperature: number | null;
  customInstructions: string | null;
  autonomy: "readOnly" | "confirm" | "auto";
  disabledToolCategories: string[];
}

interface KnowledgeRow extends Row {
  category: string;
  title: string;
  content: string;
  pinned: boolean;
  enabled: boolean;
  sortOrder: number;
}

const TOOL_CATEGORIES = ["invoices", "partners", "products", "reports"];

function stateOf(ctx: HandlerContext): AiState {
  const id = ctx.organisation?.id ?? ctx.fail("FORBIDDEN");
  const rows = ctx.store.collection<AiState>("aiState");
  let state = rows.get(id);
  if (!state) {
    state = { id, promptTokens: 0, completionTokens: 0, requestCount: 0, conversations: 0, invocations: 0, enabled: true, model: null, temperature: null, customInstructions: null, autonomy: "confirm", disabledToolCategories: [] };
    rows.set(id, state);
  }
  return state;
}

function usageOf(s: AiState) {
  const totalTokens = s.promptTokens + s.completionTokens;
  return { promptTokens: s.promptTokens, completionTokens: s.completionTokens, totalTokens, requestCount: s.requestCount, quota: AI_QUOTA, remaining: Math.max(0, AI_QUOTA - totalTokens), exceeded: totalTokens >= AI_QUOTA };
}

function settingsOf(s: AiState) {
  return {
    enabled: s.enabled,
    model: s.model,
    temperature: s.temperature,
    customInstructions: s.customInstructions,
    autonomy: s.autonomy,
    disabledToolCategories: s.disabledToolCategories,
    availableToolCategories: TOOL_CATEGORIES,
    providerConfigured: true,
  };
}

function count(s: AiState): void {
  s.promptTokens += 1_000;
  s.completionTokens += TOKENS_PER_TURN - 1_000;
  s.requestCount += 1;
}

export const aiHandlers: Handlers<Groups> = {
  ai: {
    sendMessage: (input, ctx) => {
      const s = stateOf(ctx);
      const text = input.message.toLowerCase();
      if (text.includes("quota")) {
        ctx.refuse("AI_QUOTA_EXCEEDED: the monthly token quota of this organization is used up", 429);
      }
      const conversationId = input.conversationId ?? `conv-${(s.conversations += 1)}`;
      const at = ctx.clock.now().toISOString();
      let n = 0;
      const message = (role: "assistant" | "tool", content: string | null) => ({ id: `${conversationId}-m${s.requestCount}-${(n += 1)}`, role, content, createdAt: at });
      count(s);
      if (text.includes("action")) {
        const invocationId = `inv-${(s.invocations += 1)}`;
        return {
          conversationId,
          messages: [message("assistant", "I can create that draft invoice once you confirm.")],
          answer: "I can create that draft invoice once you confirm.",
          pendingAction: { invocationId, toolName: "pos.createInvoice", summary: ACTION_SUMMARY, arguments: { partner: "Alfa d.o.o.", amount: "12000.00" } },
          truncated: false,
        };
      }
      const answer = text.includes("html") ? HTML_ANSWER : text.includes("tool") ? "There are 3 open invoices." : "You sold 1,234,567.00 RSD last month.";
      const extra = text.includes("tool") ? [message("tool", '{"openInvoices":3}'), message("assistant", "   ")] : [];
      return { conversationId, messages: [...extra, message("assistant", answer)], answer, pendingAction: null, truncated: text.includes("long") };
    },
    confirmToolCall: (input, ctx) => {
      const s = stateOf(ctx);
      count(s);
      const executed = input.decision === "confirm";
      const answer = executed ? "The draft invoice is created." : "All right, nothing was changed.";
      return {
        conversationId: `conv-${s.conversations}`,
        messages: [{ id: `${input.invocationId}-done`, role: "assistant" as const, content: answer, createdAt: ctx.clock.now().toISOString() }],
        answer,
        pendingAction: null,
        executed,
      };
    },
    getUsage: (_input, ctx) => usageOf(stateOf(ctx)),
    getSettings: (_input, ctx) => settingsOf(stateOf(ctx)),
    updateSettings: (input, ctx) => {
      const s = stateOf(ctx);
      for (const key of ["enabled", "model", "temperature", "customInstructions", "autonomy", "disabledToolCategories"] as const) {
        if (input[key] !== undefined) {
          (s as Record<string, unknown>)[key] = input[key];
        }
      }
      return settingsOf(s);
    },
    listKnowledge: (_input, ctx) => ({ entries: [...ctx.store.collection<KnowledgeRow>("aiKnowledge").values()].sort((a, b) => a.sortOrder - b.sortOrder) }),
    upsertKnowledge: (input, ctx) => {
      const rows = ctx.store.collection<KnowledgeRow>("aiKnowledge");
      const kept = input.id ? (rows.get(input.id) ?? ctx.fail("NOT_FOUND", "Knowledge entry not found.")) : undefined;
      const entry: KnowledgeRow = {
        id: kept?.id ?? ctx.store.newId("knowledge"),
        category: input.category,
        title: input.title,
        content: input.content,
        pinned: input.pinned ?? kept?.pinned ?? false,
        enabled: input.enabled ?? kept?.enabled ?? true,
        sortOrder: input.sortOrder ?? kept?.sortOrder ?? rows.size,
      };
      rows.set(entry.id, entry);
      return { entry };
    },
    deleteKnowledge: (input, ctx) => ({ deleted: ctx.store.collection("aiKnowledge").delete(input.id) }),
  },
};

// The assistant chat's rules: which messages are shown, the local id of a message just sent, the
// limits of a message and of a knowledge entry, and the text a failed send shows.
import type { AiMessage } from "../contract/ai.websites";

export const MESSAGE_MAX = 8000;
export const TITLE_MAX = 200;
export const CONTENT_MAX = 20_000;
export const INSTRUCTIONS_MAX = 4000;
export const QUOTA_CODE = "AI_QUOTA_EXCEEDED";

export interface ShownMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
}

// Only user and assistant messages with something to read; tool and system messages stay hidden.
export function shownMessages(messages: readonly Pick<AiMessage, "id" | "role" | "content">[]): ShownMessage[] {
  const out: ShownMessage[] = [];
  for (const m of messages) {
    if ((m.role === "user" || m.role === "assistant") && typeof m.content === "string" && m.content.trim() !== "") {
      out.push({ id: m.id, role: m.role, content: m.content });
    }
  }
  return out;
}

// The message the user just sent, shown before the answer arrives.
export function localMessage(text: string, shownBefore: number): ShownMessage {
  return { id: `local-${shownBefore}`, role: "user", content: text };
}

// A message goes when its trimmed text is 1 to 8,000 characters long.
export function sendable(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length >= 1 && trimmed.length <= MESSAGE_MAX;
}

export function knowledgeSendable(title: string, content: string): boolean {
  const t = title.trim();
  const c = content.trim();
  return t.length >= 1 && t.length <= TITLE_MAX && c.length >= 1 && c.length <= CONTENT_MAX;
}

// The quota refusal has its own text; any other failure shows its message.
export function sendFailureText(error: unknown, quotaText: string): string {
  const message = error instanceof Error ? error.message : String(error);
  return message.includes(QUOTA_CODE) ? quotaText : message;
}

// The usage bar's filled share in percent: at most 100, none when there is no quota.
export function usagePercent(used: number, quota: number): number {
  if (!(quota > 0)) {
    return 0;
  }
  return Math.min(100, Math.max(0, (used / quota) * 100));
}

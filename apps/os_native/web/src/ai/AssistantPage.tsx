// "/ai": the assistant chat. The screen sends the user's text and shows what comes back; answers are
// shown as plain text with their line breaks, never as HTML. An action the assistant proposes runs
// only when the user confirms it in the action box.
import "../styles/blocks.css";
import "./ai.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Bot, Plus, Send } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { refreshGroups } from "../banking/refresh";
import { PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import type { AiPendingAction } from "../contract/ai.websites";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { localMessage, MESSAGE_MAX, sendable, sendFailureText, shownMessages, type ShownMessage } from "./chat";

export const USAGE_KEY = queryKey("ai.getUsage", {});

export default function AssistantPage() {
  const t = useTranslations("ai");
  const locale = useLocale();
  const client = useQueryClient();
  const usage = useQuery({ queryKey: USAGE_KEY, queryFn: () => api.ai.getUsage({}), retry: false });
  const [conversationId, setConversationId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ShownMessage[]>([]);
  const [pending, setPending] = useState<AiPendingAction | null>(null);
  const [truncated, setTruncated] = useState(false);
  const [text, setText] = useState("");
  // A "New chat" drops the answers of calls still on their way.
  const chat = useRef(0);
  const end = useRef<HTMLDivElement | null>(null);
  const refresh = () => void refreshGroups(client, ["ai"]);

  const send = useMutation({
    mutationFn: (input: { message: string; conversationId?: string; chat: number }) =>
      api.ai.sendMessage({ message: input.message, ...(input.conversationId ? { conversationId: input.conversationId } : {}) }),
    onSuccess: (answer, input) => {
      refresh();
      if (input.chat !== chat.current) {
        return;
      }
      setConversationId(answer.conversationId);
      setMessages((shown) => [...shown, ...shownMessages(answer.messages)]);
      setPending(answer.pendingAction);
      setTruncated(answer.truncated);
    },
    onError: (error) => toast.error(sendFailureText(error, t("chat.quotaExceeded"))),
  });
  const decide = useMutation({
    mutationFn: (input: { invocationId: string; decision: "confirm" | "reject"; chat: number }) => api.ai.confirmToolCall({ invocationId: input.invocationId, decision: input.decision }),
    onSuccess: (answer, input) => {
      refresh();
      if (input.chat !== chat.current) {
        return;
      }
      setPending(null);
      toast.success(answer.executed ? t("chat.actionExecuted") : t("chat.actionRejected"));
    },
    onError: (error) => toast.error(error instanceof Error ? error.message : String(error)),
  });

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, pending]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const message = text.trim();
    if (!sendable(message) || send.isPending) {
      return;
    }
    setMessages((shown) => [...shown, localMessage(message, shown.length)]);
    setText("");
    setTruncated(false);
    send.mutate({ message, chat: chat.current, ...(conversationId ? { conversationId } : {}) });
  };

  const newChat = () => {
    chat.current += 1;
    setConversationId(null);
    setMessages([]);
    setPending(null);
    setTruncated(false);
    send.reset();
  };

  const number = (n: number) => new Intl.NumberFormat(formattingLocale(locale)).format(n);
  return (
    <section className="ai-chat" data-ai-chat="">
      <PageHeader
        title={t("chat.title")}
        description={t("chat.subtitle")}
        actions={
          <>
            {usage.data ? (
              <span className="muted" data-ai-usage="">
                {t("chat.usage", { used: number(usage.data.totalTokens), quota: number(usage.data.quota) })}
              </span>
            ) : null}
            <button type="button" className="btn" onClick={newChat}>
              <Plus size={14} aria-hidden="true" /> {t("chat.newChat")}
            </button>
          </>
        }
      />
      <div className="ai-messages" data-ai-messages="">
        {messages.length === 0 ? (
          <p className="ai-empty muted">
            <Bot size={18} aria-hidden="true" /> {t("chat.empty")}
          </p>
        ) : (
          messages.map((m) => (
            <div key={m.id} className={`ai-message ${m.role}`} data-ai-message={m.role}>
              {m.content}
            </div>
          ))
        )}
        {send.isPending ? <p className="ai-thinking muted">{t("chat.thinking")}</p> : null}
        {truncated ? (
          <p className="ai-note" role="status">
            {t("chat.truncated")}
          </p>
        ) : null}
        {pending ? (
          <div className="ai-pending" role="group" aria-label={t("chat.confirmTitle")} data-ai-pending="">
            <strong>{t("chat.confirmTitle")}</strong>
            <p>{pending.summary}</p>
            <div className="ai-pending-buttons">
              <button type="button" className="btn primary" disabled={decide.isPending} onClick={() => decide.mutate({ invocationId: pending.invocationId, decision: "confirm", chat: chat.current })}>
                {t("chat.confirm")}
              </button>
              <button type="button" className="btn" disabled={decide.isPending} onClick={() => decide.mutate({ invocationId: pending.invocationId, decision: "reject", chat: chat.current })}>
                {t("chat.reject")}
              </button>
            </div>
          </div>
        ) : null}
        <div ref={end} />
      </div>
      <form className="ai-compose" onSubmit={submit}>
        <textarea
          rows={2}
          value={text}
          maxLength={MESSAGE_MAX}
          placeholder={t("chat.placeholder")}
          aria-label={t("chat.placeholder")}
          disabled={send.isPending}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
        />
        <button type="submit" className="btn primary" disabled={send.isPending || !sendable(text)}>
          <Send size={14} aria-hidden="true" /> {t("chat.send")}
        </button>
      </form>
    </section>
  );
}

// "/settings/ai": how the assistant behaves (each control saved at once, the model and instructions
// when their field loses focus, blank as null), the month's usage, and the company knowledge it is
// given. Knowledge texts are shown as plain text.
import "../styles/blocks.css";
import "../settings/fiscalization/fiscalization.css";
import "./ai.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Pin } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { refreshGroups } from "../banking/refresh";
import { Banner, PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { AUTONOMY, KNOWLEDGE_CATEGORIES, type AiKnowledgeEntry, type AiSettings } from "../contract/ai.websites";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { CONTENT_MAX, INSTRUCTIONS_MAX, knowledgeSendable, TITLE_MAX, usagePercent } from "./chat";

type Category = (typeof KNOWLEDGE_CATEGORIES)[number];
type SettingsChange = { enabled?: boolean; model?: string | null; customInstructions?: string | null; autonomy?: AiSettings["autonomy"]; disabledToolCategories?: string[] };

interface Editor {
  id: string | null;
  category: Category;
  title: string;
  content: string;
  pinned: boolean;
}

const EMPTY_EDITOR: Editor = { id: null, category: "company", title: "", content: "", pinned: false };
const SETTINGS_KEY = queryKey("ai.getSettings", {});

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

function Knowledge() {
  const t = useTranslations("ai");
  const client = useQueryClient();
  const knowledge = useQuery({ queryKey: queryKey("ai.listKnowledge", {}), queryFn: () => api.ai.listKnowledge({}), retry: false });
  const [editor, setEditor] = useState<Editor>(EMPTY_EDITOR);
  const refresh = () => void refreshGroups(client, ["ai"]);
  const upsert = useMutation({
    mutationFn: (e: Editor) => api.ai.upsertKnowledge({ ...(e.id ? { id: e.id } : {}), category: e.category, title: e.title, content: e.content, pinned: e.pinned }),
    onSuccess: () => {
      refresh();
      setEditor(EMPTY_EDITOR);
      toast.success(t("settings.knowledgeSaved"));
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const remove = useMutation({
    mutationFn: (id: string) => api.ai.deleteKnowledge({ id }),
    onSuccess: () => {
      refresh();
      toast.success(t("settings.knowledgeDeleted"));
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (knowledgeSendable(editor.title, editor.content) && !upsert.isPending) {
      upsert.mutate(editor);
    }
  };
  const edit = (entry: AiKnowledgeEntry) =>
    setEditor({ id: entry.id, category: (KNOWLEDGE_CATEGORIES as readonly string[]).includes(entry.category) ? (entry.category as Category) : "custom", title: entry.title, content: entry.content, pinned: entry.pinned });
  return (
    <section className="fisc-block" data-ai-knowledge="">
      <h2>{t("settings.knowledge")}</h2>
      <p className="help">{t("settings.knowledgeHint")}</p>
      <form onSubmit={submit} data-knowledge-editor="">
        <div className="form-grid">
          <div className="field">
            <label htmlFor="knowledge-title">{t("settings.knowledgeTitle")}</label>
            <input id="knowledge-title" value={editor.title} maxLength={TITLE_MAX} onChange={(e) => setEditor({ ...editor, title: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="knowledge-category">{t("settings.knowledgeCategory")}</label>
            <select id="knowledge-category" value={editor.category} onChange={(e) => setEditor({ ...editor, category: e.target.value as Category })}>
              {KNOWLEDGE_CATEGORIES.map((c) => (
                <option key={c} value={c}>
                  {t(`settings.category.${c}`)}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div className="field">
          <label htmlFor="knowledge-content">{t("settings.knowledgeContent")}</label>
          <textarea id="knowledge-content" rows={5} value={editor.content} maxLength={CONTENT_MAX} onChange={(e) => setEditor({ ...editor, content: e.target.value })} />
        </div>
        <label className="check">
          <input type="checkbox" checked={editor.pinned} onChange={(e) => setEditor({ ...editor, pinned: e.target.checked })} />
          {t("settings.knowledgePinned")}
        </label>
        <div className="fisc-row">
          <button type="submit" className="btn primary" disabled={!knowledgeSendable(editor.title, editor.content) || upsert.isPending}>
            {editor.id ? t("settings.update") : t("settings.add")}
          </button>
          {editor.id ? (
            <button type="button" className="btn" onClick={() => setEditor(EMPTY_EDITOR)}>
              {t("settings.cancel")}
            </button>
          ) : null}
        </div>
      </form>
      <ul className="ai-knowledge-list" data-knowledge-list="">
        {(knowledge.data?.entries ?? []).map((entry) => (
          <li key={entry.id} data-knowledge-entry={entry.title}>
            <div>
              <div>
                {entry.pinned ? <Pin size={12} aria-label={t("settings.knowledgePinned")} /> : null} <strong>{entry.title}</strong>{" "}
                <span className="muted">({t(`settings.category.${(KNOWLEDGE_CATEGORIES as readonly string[]).includes(entry.category) ? entry.category : "custom"}`)})</span>
              </div>
              <div className="ai-knowledge-content muted">{entry.content}</div>
            </div>
            <div className="fisc-row">
              <button type="button" className="btn" onClick={() => edit(entry)}>
                {t("settings.edit")}
              </button>
              <button type="button" className="btn danger" disabled={remove.isPending} onClick={() => remove.mutate(entry.id)}>
                {t("settings.delete")}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

export default function AiSettingsPage() {
  const t = useTranslations("ai");
  const locale = useLocale();
  const client = useQueryClient();
  const settings = useQuery({ queryKey: SETTINGS_KEY, queryFn: () => api.ai.getSettings({}), retry: false });
  const usage = useQuery({ queryKey: queryKey("ai.getUsage", {}), queryFn: () => api.ai.getUsage({}), retry: false });
  const [model, setModel] = useState("");
  const [instructions, setInstructions] = useState("");
  const data = settings.data;
  useEffect(() => {
    if (data) {
      setModel(data.model ?? "");
      setInstructions(data.customInstructions ?? "");
    }
  }, [data]);
  // A control shows its new state at once; a refused change puts the saved settings back.
  const [view, setView] = useState<AiSettings | undefined>(data);
  useEffect(() => setView(data), [data]);
  const update = useMutation({
    mutationFn: (change: SettingsChange) => api.ai.updateSettings(change),
    onSuccess: (answer) => {
      client.setQueryData(SETTINGS_KEY, answer);
      void refreshGroups(client, ["ai"]);
      toast.success(t("settings.saved"));
    },
    onError: (error) => {
      setView(client.getQueryData<AiSettings>(SETTINGS_KEY));
      toast.error(messageOf(error));
    },
  });
  const change = (c: SettingsChange) => {
    setView((v) => (v ? { ...v, ...c } : v));
    update.mutate(c);
  };
  const number = (n: number) => new Intl.NumberFormat(formattingLocale(locale)).format(n);
  const autonomy = view?.autonomy ?? "confirm";
  const disabled = view?.disabledToolCategories ?? [];
  const u = usage.data;
  return (
    <section className="settings-page" data-ai-settings="">
      <PageHeader title={t("settings.title")} description={t("settings.subtitle")} />
      {data && !data.providerConfigured ? <Banner tone="warn">{t("settings.providerMissing")}</Banner> : null}
      <Banner tone="info">{t("settings.egressNotice")}</Banner>
      <section className="fisc-block" data-ai-behaviour="">
        <h2>{t("settings.behaviour")}</h2>
        <label className="check">
          <input type="checkbox" checked={view?.enabled ?? true} disabled={!data} onChange={(e) => change({ enabled: e.target.checked })} />
          {t("settings.enabled")}
        </label>
        <fieldset className="field">
          <legend>{t("settings.autonomy")}</legend>
          {AUTONOMY.map((a) => (
            <label key={a} className="check">
              <input type="radio" name="ai-autonomy" value={a} checked={autonomy === a} disabled={!data} onChange={() => change({ autonomy: a })} />
              {t(`settings.autonomy_${a}`)}
            </label>
          ))}
          {autonomy === "auto" ? <p className="help" data-auto-note="">{t("settings.autonomy_autoNote")}</p> : null}
        </fieldset>
        <div className="field">
          <label htmlFor="ai-model">{t("settings.model")}</label>
          <input id="ai-model" value={model} disabled={!data} placeholder={t("settings.modelPlaceholder")} onChange={(e) => setModel(e.target.value)} onBlur={() => change({ model: orNull(model) })} />
        </div>
        <div className="field">
          <label htmlFor="ai-instructions">{t("settings.instructions")}</label>
          <textarea
            id="ai-instructions"
            rows={4}
            value={instructions}
            maxLength={INSTRUCTIONS_MAX}
            disabled={!data}
            placeholder={t("settings.instructionsPlaceholder")}
            onChange={(e) => setInstructions(e.target.value)}
            onBlur={() => change({ customInstructions: orNull(instructions) })}
          />
        </div>
        {data && data.availableToolCategories.length > 0 ? (
          <fieldset className="field" data-ai-tools="">
            <legend>{t("settings.toolCategories")}</legend>
            {data.availableToolCategories.map((c) => (
              <label key={c} className="check">
                <input
                  type="checkbox"
                  checked={!disabled.includes(c)}
                  onChange={(e) => change({ disabledToolCategories: e.target.checked ? disabled.filter((d) => d !== c) : [...disabled, c] })}
                />
                {c}
              </label>
            ))}
          </fieldset>
        ) : null}
      </section>
      <section className="fisc-block" data-ai-usage-box="">
        <h2>{t("settings.usage")}</h2>
        {u ? (
          <>
            <p>{t("settings.usageDetail", { used: number(u.totalTokens), quota: number(u.quota), requests: number(u.requestCount) })}</p>
            <div className="ai-usage-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(usagePercent(u.totalTokens, u.quota))}>
              <span style={{ width: `${usagePercent(u.totalTokens, u.quota)}%` }} />
            </div>
          </>
        ) : (
          <span className="skeleton" />
        )}
      </section>
      <Knowledge />
    </section>
  );
}

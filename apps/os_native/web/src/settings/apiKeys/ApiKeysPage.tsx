// "/settings/api-keys": the organisation's API keys for outside systems. Everyone who manages settings
// sees the list; only an owner creates and revokes. A new key's whole text lives only in the create
// dialog's state and the mutation's result, both dropped when the dialog closes.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, KeyRound, Plus } from "lucide-react";
import { Dialog } from "radix-ui";
import { useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { Badge, Banner, EmptyState, PageHeader, type BadgeVariant } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import type { ApiKey } from "../../contract/settings.integrations";
import { formattingLocale } from "../../i18n/locale";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog } from "../SaveBar";
import { apiKeyStatus, createKeyInput, DEFAULT_EXPIRY, EXPIRY_CHOICES, KEY_PREFIX, NAME_MAX, nameAccepted, type ApiKeyStatus, type ExpiryChoice } from "./rules";

const STATUS_BADGE: Record<ApiKeyStatus, BadgeVariant> = { active: "ok", revoked: "neu", expired: "warn" };

function useDate(): (at: Date | null | undefined) => string {
  const locale = useLocale();
  return (at) => (at ? new Intl.DateTimeFormat(formattingLocale(locale), { day: "numeric", month: "short", year: "numeric" }).format(at) : "—");
}

function CreateKeyDialog(props: { open: boolean; onClose: () => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [name, setName] = useState("");
  const [expiry, setExpiry] = useState<ExpiryChoice>(DEFAULT_EXPIRY);
  const [copied, setCopied] = useState(false);
  const create = useMutation({
    mutationFn: () => api.settings.createApiKey(createKeyInput(name, expiry)),
    onSuccess: () => void refreshGroups(client, ["settings"]),
    onError: (error) => toast.error(`${t("apiKeys.createError")}: ${messageOf(error)}`),
  });
  const created = create.data;
  const close = () => {
    create.reset();
    setName("");
    setExpiry(DEFAULT_EXPIRY);
    setCopied(false);
    props.onClose();
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (nameAccepted(name) && !create.isPending) {
      create.mutate();
    }
  };
  const copy = async (key: string) => {
    try {
      await navigator.clipboard.writeText(key);
      setCopied(true);
      toast.success(t("apiKeys.copied"));
    } catch {
      toast.error(t("apiKeys.copyFailed"));
    }
  };
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-api-key-dialog="">
          {created ? (
            <>
              <Dialog.Title className="dialog-title">{t("apiKeys.createdTitle", { name: created.name })}</Dialog.Title>
              <Dialog.Description className="dialog-description">{t("apiKeys.createdDescription")}</Dialog.Description>
              <div className="field">
                <label htmlFor="api-key-value">{t("apiKeys.keyLabel")}</label>
                <div className="fisc-row">
                  <input id="api-key-value" readOnly value={created.key} autoComplete="off" spellCheck={false} onFocus={(e) => e.currentTarget.select()} data-new-key="" />
                  <button type="button" className="btn" onClick={() => void copy(created.key)}>
                    <Copy size={14} aria-hidden="true" /> {copied ? t("apiKeys.copiedButton") : t("apiKeys.copy")}
                  </button>
                </div>
              </div>
              <div className="dialog-buttons">
                <button type="button" className="btn primary" onClick={close}>
                  {t("apiKeys.done")}
                </button>
              </div>
            </>
          ) : (
            <form onSubmit={submit}>
              <Dialog.Title className="dialog-title">{t("apiKeys.newTitle")}</Dialog.Title>
              <Dialog.Description className="dialog-description">{t("apiKeys.newDescription")}</Dialog.Description>
              <div className="field">
                <label htmlFor="api-key-name">{t("apiKeys.name")}</label>
                <input id="api-key-name" value={name} maxLength={NAME_MAX} placeholder={t("apiKeys.namePlaceholder")} onChange={(e) => setName(e.target.value)} />
              </div>
              <div className="field">
                <label htmlFor="api-key-expiry">{t("apiKeys.expires")}</label>
                <select id="api-key-expiry" value={String(expiry)} onChange={(e) => setExpiry(e.target.value === "never" ? "never" : (Number(e.target.value) as ExpiryChoice))}>
                  {EXPIRY_CHOICES.map((c) => (
                    <option key={c} value={String(c)}>
                      {c === "never" ? t("apiKeys.never") : t("apiKeys.inDays", { days: c })}
                    </option>
                  ))}
                </select>
              </div>
              <div className="dialog-buttons">
                <button type="button" className="btn" onClick={close}>
                  {t("apiKeys.cancel")}
                </button>
                <button type="submit" className="btn primary" disabled={!nameAccepted(name) || create.isPending}>
                  {t("apiKeys.create")}
                </button>
              </div>
            </form>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export default function ApiKeysPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const date = useDate();
  const keys = useQuery({ queryKey: queryKey("settings.listApiKeys", {}), queryFn: () => api.settings.listApiKeys({}), retry: false });
  const membership = useQuery({ queryKey: queryKey("organizations.getMyMembershipRole"), queryFn: () => api.organizations.getMyMembershipRole({}), staleTime: 300_000, retry: false });
  const owner = membership.data?.role === "owner";
  const [creating, setCreating] = useState(false);
  const [revoking, setRevoking] = useState<ApiKey | null>(null);
  const revoke = useMutation({
    mutationFn: (key: ApiKey) => api.settings.revokeApiKey({ id: key.id }),
    onSuccess: () => {
      void refreshGroups(client, ["settings"]);
      toast.success(t("apiKeys.revoked"));
    },
    onError: (error) => toast.error(`${t("apiKeys.revokeError")}: ${messageOf(error)}`),
  });
  const now = new Date();
  const sample = `${KEY_PREFIX}…`;
  const items = keys.data?.items ?? [];
  return (
    <section className="settings-page" data-api-keys-page="">
      <PageHeader
        title={t("apiKeys.title")}
        description={t("apiKeys.description")}
        actions={
          owner ? (
            <button type="button" className="btn primary" onClick={() => setCreating(true)}>
              <Plus size={14} aria-hidden="true" /> {t("apiKeys.createButton")}
            </button>
          ) : null
        }
      />
      {membership.data && !owner ? <Banner tone="info">{t("apiKeys.ownerOnly")}</Banner> : null}
      <section className="fisc-block" data-api-key-usage="">
        <p>{t("apiKeys.usageIntro")}</p>
        <pre className="code-sample">{`Authorization: Bearer ${sample}\nX-API-Key: ${sample}`}</pre>
        <p className="help">{t("apiKeys.usageNote")}</p>
      </section>
      {keys.isPending ? (
        <span className="skeleton" />
      ) : keys.isError ? (
        <Banner tone="bad">
          <strong>{t("apiKeys.loadError")}</strong> {messageOf(keys.error)}
        </Banner>
      ) : items.length === 0 ? (
        <EmptyState icon={KeyRound} title={t("apiKeys.empty")} />
      ) : (
        <ul className="bank-accounts" data-api-key-list="">
          {items.map((k) => {
            const status = apiKeyStatus(k, now);
            return (
              <li key={k.id} className="bank-account" data-api-key={k.name}>
                <div className="bank-account-main">
                  <div className="bank-account-number">
                    <span>{k.name}</span>
                    <Badge variant={STATUS_BADGE[status]}>{t(`apiKeys.status.${status}`)}</Badge>
                  </div>
                  <div className="muted">
                    <code>{`${k.keyPrefix}…`}</code> · {t("apiKeys.createdBy", { name: k.createdBy.name || k.createdBy.email, date: date(k.createdAt) })}
                  </div>
                  <div className="muted">
                    {t("apiKeys.lastUsed")}: {date(k.lastUsedAt)} · {t("apiKeys.expires")}: {k.expiresAt ? date(k.expiresAt) : t("apiKeys.never")}
                  </div>
                </div>
                {owner && status === "active" ? (
                  <div className="bank-account-actions">
                    <button type="button" className="btn danger" disabled={revoke.isPending} onClick={() => setRevoking(k)}>
                      {t("apiKeys.revoke")}
                    </button>
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      {owner ? <CreateKeyDialog open={creating} onClose={() => setCreating(false)} /> : null}
      <ConfirmDialog
        open={revoking !== null}
        title={t("apiKeys.revokeTitle", { name: revoking?.name ?? "" })}
        description={t("apiKeys.revokeDescription")}
        stay={t("apiKeys.cancel")}
        go={t("apiKeys.revoke")}
        onStay={() => setRevoking(null)}
        onGo={() => {
          if (revoking) {
            revoke.mutate(revoking);
          }
          setRevoking(null);
        }}
      />
    </section>
  );
}

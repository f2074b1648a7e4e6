// "/settings/bank-accounts": the organisation's domestic accounts (add, edit, make default, remove)
// and, under them, the address that bank statements can be forwarded to.
import "../../styles/blocks.css";
import "../../banking/banking.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Plus } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { bankNameForCode } from "../../banking/accountNumber";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { Badge, Banner, EmptyState, PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import type { BankAccount } from "../../contract/settings.partners";
import { useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog } from "../SaveBar";
import { AddAccountDialog, EditAccountDialog, type AccountChange, type NewAccount } from "./AccountDialogs";
import { StatementInboxSection } from "./StatementInboxSection";

export const ACCOUNT_GROUPS = ["settings", "organizations"] as const;

export default function BankAccountsPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const accounts = useQuery({ queryKey: queryKey("settings.listBankAccounts", {}), queryFn: () => api.settings.listBankAccounts({}) });
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<BankAccount | null>(null);
  const [removing, setRemoving] = useState<BankAccount | null>(null);

  // Every change toasts its own success and the one failure text; the caller learns whether it went.
  const change = useMutation({
    mutationFn: async (run: () => Promise<string>) => run(),
    onSuccess: (done) => {
      void refreshGroups(client, ACCOUNT_GROUPS);
      toast.success(done);
    },
    onError: (error) => toast.error(`${t("bankAccounts.saveError")}: ${messageOf(error)}`),
  });
  const attempt = (run: () => Promise<string>) =>
    change.mutateAsync(run).then(
      () => true,
      () => false,
    );

  const add = (account: NewAccount) => attempt(async () => (await api.settings.createBankAccount(account), t("bankAccounts.added")));
  const save = (c: AccountChange) => attempt(async () => (await api.settings.updateBankAccount(c), t("bankAccounts.saved")));
  const makeDefault = (a: BankAccount) => void attempt(async () => (await api.settings.setDefaultBankAccount({ id: a.id }), t("bankAccounts.defaultChanged")));
  const remove = (a: BankAccount) => {
    setRemoving(null);
    void attempt(async () => (await api.settings.deleteBankAccount({ id: a.id }), t("bankAccounts.removed")));
  };

  const items = accounts.data?.items ?? [];
  const busy = change.isPending;
  return (
    <section className="settings-page" data-bank-accounts-page="">
      <PageHeader
        title={t("bankAccounts.title")}
        description={t("bankAccounts.description")}
        actions={
          <button type="button" className="btn primary" onClick={() => setAdding(true)} data-add-account-open="">
            <Plus size={14} aria-hidden="true" /> {t("bankAccounts.add")}
          </button>
        }
      />
      {accounts.isPending ? (
        <div className="bank-accounts" aria-busy="true">
          <span className="skeleton" />
          <span className="skeleton" />
        </div>
      ) : accounts.isError ? (
        <Banner tone="bad">
          <strong>{t("bankAccounts.loadError")}</strong> {messageOf(accounts.error)}
        </Banner>
      ) : items.length === 0 ? (
        <EmptyState title={t("bankAccounts.empty")} />
      ) : (
        <ul className="bank-accounts" data-account-list="">
          {items.map((a) => (
            <li key={a.id} className="bank-account" data-account={a.accountNumber}>
              <div className="bank-account-main">
                <div className="bank-account-number">
                  <span>{a.formatted}</span>
                  <Badge variant="outline">{a.currency}</Badge>
                  {a.isDefault ? <Badge variant="ok">{t("bankAccounts.default")}</Badge> : null}
                  {a.isActive ? null : <Badge variant="neu">{t("bankAccounts.inactive")}</Badge>}
                </div>
                <div className="muted">
                  {a.bankName ?? bankNameForCode(a.bankCode) ?? t("bankAccounts.bankCode", { code: a.bankCode })}
                  {a.label ? ` · ${a.label}` : ""}
                </div>
                {a.controlDigitsValid ? null : <p className="field-error">{t("bankAccounts.badControlStored")}</p>}
              </div>
              <div className="bank-account-actions">
                {a.isDefault ? null : (
                  <button type="button" className="btn" disabled={busy} onClick={() => makeDefault(a)}>
                    {t("bankAccounts.makeDefault")}
                  </button>
                )}
                <button type="button" className="btn" disabled={busy} onClick={() => setEditing(a)}>
                  {t("bankAccounts.edit")}
                </button>
                {a.isDefault ? null : (
                  <button type="button" className="btn danger" disabled={busy} onClick={() => setRemoving(a)}>
                    {t("bankAccounts.remove")}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
      <AddAccountDialog open={adding} onOpenChange={setAdding} hasDefault={items.some((a) => a.isDefault)} saving={busy} onAdd={add} />
      <EditAccountDialog account={editing} onClose={() => setEditing(null)} saving={busy} onSave={save} />
      <ConfirmDialog
        open={removing !== null}
        title={t("bankAccounts.removeTitle", { number: removing?.formatted ?? "" })}
        description={t("bankAccounts.removeConfirm")}
        stay={t("bankAccounts.cancel")}
        go={t("bankAccounts.remove")}
        onStay={() => setRemoving(null)}
        onGo={() => removing && remove(removing)}
      />
      <StatementInboxSection />
    </section>
  );
}

// A company's accounts: each with its initials, last activity and role, and a menu to edit it,
// change its role, make it the owner or remove it (the owner keeps its role, and stays while others
// exist); the add form below makes the first account the owner.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Dialog, DropdownMenu } from "radix-ui";
import { MoreHorizontal } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Badge } from "../blocks/parts";
import { queryKey } from "../contract/client";
import type { CompanyAccount } from "../contract/org.registry";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { Panel } from "./Panel";
import { PasswordField } from "./PasswordField";
import type { RegistryRowItem } from "./RegistryPage";
import { accountFailureKey, accountInitials, accountReasonKey, lastActivity, lastActivityText, validEmail, validName, validPassword } from "./rules";

type Account = CompanyAccount;
type Confirm = { kind: "owner" | "remove"; account: Account } | null;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : "");

export function AccountsPanel(props: { row: RegistryRowItem | null; onClose: () => void; onChanged: () => void }) {
  const t = useTranslations("settings");
  const locale = formattingLocale(useLocale());
  const client = useQueryClient();
  const row = props.row;
  const tin = row?.tin ?? "";
  const key = queryKey("organizations.adminListCompanyAccounts", { tin });
  const list = useQuery({ queryKey: key, queryFn: () => api.organizations.adminListCompanyAccounts({ tin }), enabled: row !== null });
  const reread = () => void client.invalidateQueries({ queryKey: key });
  const accounts = list.data?.accounts ?? [];
  const roles = [
    { role: "member", label: t("members.roleMember") },
    { role: "admin", label: t("members.roleAdmin") },
    ...(list.data?.customRoles ?? []).map((r) => ({ role: r.role, label: r.displayName || r.role })),
  ];
  const roleLabel = (a: Account) => (a.isOwner ? t("members.roleOwner") : roles.find((r) => r.role === a.role)?.label ?? a.role);
  const [editing, setEditing] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setEditing(null);
    setAdding(false);
  }, [row]);

  // Runs one account call; the refusal's text from the table, then the accounts are read again.
  const run = async (call: "update" | "remove" | "transfer", send: () => Promise<{ ok: boolean; reason?: string }>, done: string): Promise<boolean> => {
    setBusy(true);
    try {
      const answer = await send();
      if (answer.ok) {
        toast.success(t(done));
        return true;
      }
      toast.error(t(accountReasonKey(call, answer.reason)));
      return false;
    } catch (error) {
      toast.error(`${t(accountFailureKey(call))}: ${messageOf(error)}`);
      return false;
    } finally {
      setBusy(false);
      reread();
    }
  };

  const owner = accounts.find((a) => a.isOwner) ?? null;
  const who = (a: Account) => a.name || a.email;
  const now = new Date();
  return (
    <Panel open={row !== null} onClose={props.onClose} title={t("manager.manageAccountsTitle")} description={row ? row.name ?? row.tin : null} name="accounts">
      {list.isPending ? <span className="spin-box" role="status" aria-busy="true" /> : null}
      {list.isError ? <p className="text-bad">{t("manager.accountsLoadError")}</p> : null}
      {list.data && accounts.length === 0 ? <p>{t("manager.accountsEmpty")}</p> : null}
      <ul className="account-list">
        {accounts.map((a) => (
          <li key={a.memberId} data-account={a.email}>
            <div className="account-row">
              <span className="avatar-tile" aria-hidden="true">
                {accountInitials(a.name, a.email)}
              </span>
              <span className="account-text">
                <strong>{who(a)}</strong>
                <span className="muted">{a.email}</span>
                <span className="muted">
                  {lastActivityText(lastActivity(a.lastActiveAt, now), locale, { never: t("members.neverActive"), now: t("members.activeNow") })}
                  {a.emailVerified ? "" : ` · ${t("manager.accountUnverified")}`}
                </span>
              </span>
              <Badge variant={a.isOwner ? "info" : "neu"}>{roleLabel(a)}</Badge>
              <DropdownMenu.Root>
                <DropdownMenu.Trigger asChild>
                  <button type="button" className="icon-button" aria-label={t("members.actionsFor", { name: who(a) })}>
                    <MoreHorizontal size={15} aria-hidden="true" />
                  </button>
                </DropdownMenu.Trigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                    <DropdownMenu.Item className="menu-item" onSelect={() => setEditing(a.memberId)}>
                      {t("members.editAccount")}
                    </DropdownMenu.Item>
                    {a.isOwner ? null : (
                      <>
                        <DropdownMenu.Sub>
                          <DropdownMenu.SubTrigger className="menu-item">{t("members.changeRole")}</DropdownMenu.SubTrigger>
                          <DropdownMenu.Portal>
                            <DropdownMenu.SubContent className="menu">
                              <DropdownMenu.RadioGroup
                                value={a.role}
                                onValueChange={(role) => {
                                  if (role !== a.role) void run("update", () => api.organizations.adminUpdateCompanyAccount({ tin, memberId: a.memberId, role }), "manager.accountSaved");
                                }}
                              >
                                {roles.map((r) => (
                                  <DropdownMenu.RadioItem key={r.role} value={r.role} className="menu-item">
                                    {r.label}
                                  </DropdownMenu.RadioItem>
                                ))}
                              </DropdownMenu.RadioGroup>
                            </DropdownMenu.SubContent>
                          </DropdownMenu.Portal>
                        </DropdownMenu.Sub>
                        <DropdownMenu.Item className="menu-item" onSelect={() => setConfirm({ kind: "owner", account: a })}>
                          {t("manager.makeOwner")}
                        </DropdownMenu.Item>
                      </>
                    )}
                    <DropdownMenu.Item className="menu-item danger" disabled={a.isOwner && accounts.length > 1} onSelect={() => setConfirm({ kind: "remove", account: a })}>
                      {t("manager.removeAccount")}
                    </DropdownMenu.Item>
                  </DropdownMenu.Content>
                </DropdownMenu.Portal>
              </DropdownMenu.Root>
            </div>
            {editing === a.memberId ? (
              <EditAccount
                account={a}
                busy={busy}
                onCancel={() => setEditing(null)}
                onSave={async (fields) => {
                  if (await run("update", () => api.organizations.adminUpdateCompanyAccount({ tin, memberId: a.memberId, ...fields }), "manager.accountSaved")) setEditing(null);
                }}
              />
            ) : null}
          </li>
        ))}
      </ul>
      {adding && row ? (
        <AccountForm
          tin={tin}
          roles={accounts.length > 0 ? roles : null}
          start={{ name: "", email: accounts.length === 0 ? row.email ?? "" : "" }}
          onCancel={() => setAdding(false)}
          onCreated={() => {
            setAdding(false);
            reread();
            props.onChanged();
          }}
        />
      ) : (
        <button type="button" className="btn" disabled={list.isPending} onClick={() => setAdding(true)}>
          {t("manager.addAccount")}
        </button>
      )}
      <Dialog.Root open={confirm !== null} onOpenChange={(open) => !open && !busy && setConfirm(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog" data-account-confirm="">
            <Dialog.Title className="dialog-title">{confirm ? t(confirm.kind === "owner" ? "manager.makeOwnerTitle" : "manager.removeAccountTitle", { name: who(confirm.account) }) : null}</Dialog.Title>
            <Dialog.Description className="dialog-description">
              {confirm?.kind === "owner"
                ? owner
                  ? t("manager.makeOwnerConfirm", { previous: who(owner) })
                  : t("manager.makeOwnerConfirmNoOwner")
                : accounts.length === 1
                  ? t("manager.removeLastAccountConfirm")
                  : t("manager.removeAccountConfirm")}
            </Dialog.Description>
            <div className="dialog-buttons">
              <button type="button" className="btn" disabled={busy} onClick={() => setConfirm(null)}>
                {t("manager.cancel")}
              </button>
              <button
                type="button"
                className={`btn ${confirm?.kind === "remove" ? "danger" : "primary"}`}
                disabled={busy}
                onClick={async () => {
                  if (!confirm) return;
                  const memberId = confirm.account.memberId;
                  if (confirm.kind === "owner") {
                    await run("transfer", () => api.organizations.adminTransferCompanyOwnership({ tin, memberId }), "manager.ownerChanged");
                  } else {
                    await run("remove", () => api.organizations.adminRemoveCompanyAccount({ tin, memberId }), "manager.accountRemoved");
                  }
                  setConfirm(null);
                }}
              >
                {t("manager.confirm")}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </Panel>
  );
}

function EditAccount(props: { account: Account; busy: boolean; onCancel: () => void; onSave: (fields: { name: string; email: string; newPassword?: string }) => Promise<void> }) {
  const t = useTranslations("settings");
  const [name, setName] = useState(props.account.name);
  const [email, setEmail] = useState(props.account.email);
  const [password, setPassword] = useState("");
  const ready = validName(name) && validEmail(email) && (password === "" || validPassword(password)) && !props.busy;
  const id = `edit-${props.account.memberId}`;
  return (
    <form
      className="account-form"
      data-edit-account=""
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) void props.onSave({ name: name.trim(), email, ...(password ? { newPassword: password } : {}) }).then(() => setPassword(""));
      }}
    >
      <div className="field">
        <label htmlFor={`${id}-name`}>{t("manager.accountName")}</label>
        <input id={`${id}-name`} value={name} onChange={(e) => setName(e.target.value)} />
      </div>
      <div className="field">
        <label htmlFor={`${id}-email`}>{t("manager.accountEmail")}</label>
        <input id={`${id}-email`} type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </div>
      <PasswordField id={`${id}-password`} label={t("members.editNewPassword")} placeholder={t("members.editPasswordHint")} value={password} onChange={setPassword} />
      <div className="button-row">
        <button type="button" className="btn" onClick={props.onCancel}>
          {t("manager.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={!ready}>
          {t("members.editSave")}
        </button>
      </div>
    </form>
  );
}

// The create form of an account; without roles (the first account, or an access request) it sends
// none. The password is forgotten when the form goes.
export function AccountForm(props: { tin: string; roles: { role: string; label: string }[] | null; start: { name: string; email: string }; fromRequest?: boolean; onCancel: () => void; onCreated: () => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [name, setName] = useState(props.start.name);
  const [email, setEmail] = useState(props.start.email);
  const [password, setPassword] = useState("");
  const [role, setRole] = useState("member");
  const [verified, setVerified] = useState(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setName(props.start.name);
    setEmail(props.start.email);
    setPassword("");
    setVerified(true);
  }, [props.start.name, props.start.email]);
  const ready = validName(name) && validEmail(email) && validPassword(password) && !busy;
  const create = async () => {
    setBusy(true);
    try {
      const answer = await api.organizations.adminCreateCompanyAccount({ tin: props.tin, name: name.trim(), email, password, markVerified: verified, ...(props.roles ? { role } : {}) });
      if (!answer.ok) {
        toast.error(t(accountReasonKey("create", answer.reason, props.fromRequest)));
        return;
      }
      toast.success(t("manager.accountCreated"));
      setPassword("");
      void client.invalidateQueries({ queryKey: [["organizations", "listCompanyAccessRequests"]] });
      props.onCreated();
    } catch (error) {
      toast.error(`${t(accountFailureKey("create"))}: ${messageOf(error)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="account-form"
      data-add-account=""
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) void create();
      }}
    >
      <div className="field">
        <label htmlFor="new-account-name">{t("manager.accountName")}</label>
        <input id="new-account-name" value={name} onChange={(e) => setName(e.target.value)} />
      </div>
      <div className="field">
        <label htmlFor="new-account-email">{t("manager.accountEmail")}</label>
        <input id="new-account-email" type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </div>
      <PasswordField id="new-account-password" label={t("manager.accountPassword")} placeholder="••••••••" value={password} onChange={setPassword} />
      {props.roles ? (
        <div className="field">
          <label htmlFor="new-account-role">{t("members.inviteRole")}</label>
          <select id="new-account-role" value={role} onChange={(e) => setRole(e.target.value)}>
            {props.roles.map((r) => (
              <option key={r.role} value={r.role}>
                {r.label}
              </option>
            ))}
          </select>
        </div>
      ) : props.fromRequest ? null : (
        <p className="field-hint">{t("manager.firstAccountOwnerHint")}</p>
      )}
      <label className="check">
        <input type="checkbox" checked={verified} onChange={(e) => setVerified(e.target.checked)} />
        {t("manager.accountMarkVerified")}
      </label>
      <div className="button-row">
        <button type="button" className="btn" disabled={busy} onClick={props.onCancel}>
          {t("manager.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={!ready}>
          {busy ? t("manager.saving") : t("manager.createAccount")}
        </button>
      </div>
    </form>
  );
}

// "/settings/members": the organisation's people with role and last activity, inviting by e-mail,
// adding an account directly, editing an account, changing a role, removing a member, and the
// pending invitations. Members, invitations and roles live in the sign-in service.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../roles/roles.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { toast } from "sonner";

import { DialogFrame } from "../../blocks/DialogFrame";
import { api, authClient } from "../../app/services";
import { useRootSession } from "../../app/Root";
import { PasswordInput } from "../../app/screens/auth/frame";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { accountInitials, lastActivity, lastActivityText } from "../../manager/rules";
import type { OrgInvitation, OrgMember } from "../../session/authClient";
import { canManageMembers, orgKeys, unwrap, useMembership, useOrgMembers, useOrgRoles } from "../roles/orgQueries";
import { canAddMember, canSaveMemberEdit, filterMembers, invitationExpiry, memberEditInput, roleChoices, roleLabel } from "./memberRules";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const EMPTY_FORM = { name: "", email: "", password: "" };

export default function MembersPage() {
  const t = useTranslations("settings");
  const locale = useLocale();
  const client = useQueryClient();
  const { session } = useRootSession();
  const myUserId = session?.user?.id ?? "";
  const membership = useMembership();
  const allowed = canManageMembers(membership.data);
  const organizationId = membership.data?.organizationId ?? "";
  const members = useOrgMembers(organizationId, allowed, t("members.loadMembersFailed"));
  const roles = useOrgRoles(organizationId, allowed, t("members.loadRolesFailed"));
  const invitations = useQuery({
    queryKey: orgKeys.invitations(organizationId),
    queryFn: () => unwrap(authClient.organization.listInvitations({ organizationId }), t("members.loadInvitationsFailed")).then((d) => d ?? []),
    enabled: allowed && organizationId !== "",
  });
  const activity = useQuery({
    queryKey: queryKey("organizations.listMemberActivity"),
    queryFn: () => api.organizations.listMemberActivity({}),
    enabled: allowed,
  });

  const [email, setEmail] = useState("");
  const [inviteRole, setInviteRole] = useState("member");
  const [search, setSearch] = useState("");
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; form: typeof EMPTY_FORM } | null>(null);
  const [removing, setRemoving] = useState<OrgMember | null>(null);
  const [adding, setAdding] = useState(false);
  const [addForm, setAddForm] = useState({ ...EMPTY_FORM, role: "member" });
  const [busy, setBusy] = useState(false);

  if (membership.isPending) return <p className="muted">{t("members.loading")}</p>;
  if (!allowed) return <p className="muted" data-no-access="">{t("members.noAccess")}</p>;

  const labels = { member: t("members.roleMember"), admin: t("members.roleAdmin"), owner: t("members.roleOwner") };
  const choices = roleChoices(roles.data ?? [], labels);
  const refreshMembers = () => client.invalidateQueries({ queryKey: orgKeys.members(organizationId) });
  const refreshInvitations = () => client.invalidateQueries({ queryKey: orgKeys.invitations(organizationId) });
  const activityOf = new Map((activity.data?.members ?? []).map((m) => [m.userId, m.lastActiveAt]));
  const now = new Date();

  const invite = async (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    if (!address) return;
    try {
      await unwrap(authClient.organization.inviteMember({ email: address, role: inviteRole, organizationId, resend: true }), "");
      toast.success(t("members.invited"));
      setEmail("");
      await refreshInvitations();
    } catch (error) {
      toast.error(t("members.inviteFailed", { message: messageOf(error) }));
    }
  };

  const saveEdit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing || busy || !canSaveMemberEdit(editing.form)) return;
    setBusy(true);
    try {
      const answer = await api.organizations.updateOrganizationMemberAccount(memberEditInput(editing.id, editing.form));
      if (answer.ok) {
        toast.success(t("members.updated"));
        setEditing(null);
        await refreshMembers();
      } else {
        toast.error(answer.reason === "email_exists" ? t("members.emailExists") : answer.reason === "owner_protected" ? t("members.ownerProtected") : t("members.updateFailed"));
      }
    } catch (error) {
      toast.error(t("members.updateFailedWith", { message: messageOf(error) }));
    } finally {
      setBusy(false);
    }
  };

  const changeRole = async (member: OrgMember, role: string) => {
    setMenuFor(null);
    try {
      await unwrap(authClient.organization.updateMemberRole({ memberId: member.id, role, organizationId }), "");
      toast.success(t("members.roleUpdated"));
      await refreshMembers();
    } catch (error) {
      toast.error(t("members.roleFailed", { message: messageOf(error) }));
    }
  };

  const remove = async () => {
    if (!removing) return;
    setBusy(true);
    try {
      await unwrap(authClient.organization.removeMember({ memberIdOrEmail: removing.id, organizationId }), "");
      toast.success(t("members.removed"));
      setRemoving(null);
      await refreshMembers();
    } catch (error) {
      toast.error(t("members.removeFailed", { message: messageOf(error) }));
    } finally {
      setBusy(false);
    }
  };

  // An expired invitation is replaced: the new one first, the old one cancelled only after it went out.
  const resend = async (invitation: OrgInvitation) => {
    try {
      await unwrap(authClient.organization.inviteMember({ email: invitation.email, role: invitation.role ?? "member", organizationId, resend: true }), "");
      if (invitationExpiry(invitation.expiresAt, new Date()).kind === "expired") {
        await unwrap(authClient.organization.cancelInvitation({ invitationId: invitation.id }), "");
      }
      toast.success(t("members.resent"));
    } catch (error) {
      toast.error(t("members.inviteFailed", { message: messageOf(error) }));
    } finally {
      await refreshInvitations();
    }
  };

  const cancelInvitation = async (invitation: OrgInvitation) => {
    try {
      await unwrap(authClient.organization.cancelInvitation({ invitationId: invitation.id }), "");
      toast.success(t("members.cancelled"));
    } catch (error) {
      toast.error(t("members.cancelFailed", { message: messageOf(error) }));
    } finally {
      await refreshInvitations();
    }
  };

  const closeAdd = () => {
    setAdding(false);
    setAddForm({ ...EMPTY_FORM, role: "member" });
  };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !canAddMember(addForm)) return;
    setBusy(true);
    try {
      const answer = await api.organizations.addOrganizationMember({ name: addForm.name.trim(), email: addForm.email.trim(), password: addForm.password, role: addForm.role, markVerified: true });
      if (answer.ok) {
        toast.success(t("members.added"));
        closeAdd();
        await Promise.all([refreshMembers(), client.invalidateQueries({ queryKey: queryKey("organizations.listMemberActivity") })]);
      } else {
        toast.error(answer.reason === "email_exists" ? t("members.emailExists") : t("members.addFailed"));
      }
    } catch (error) {
      toast.error(t("members.addFailedWith", { message: messageOf(error) }));
    } finally {
      setBusy(false);
    }
  };

  const expiryText = (at: string) => {
    const e = invitationExpiry(at, now);
    if (e.kind === "expired") return t("members.expired");
    if (e.kind === "today") return t("members.expiresToday");
    return t(e.days === 1 ? "members.expiresInDay" : "members.expiresInDays", { count: String(e.days) });
  };

  const all = members.data ?? [];
  const shown = filterMembers(all, search);
  const pending = (invitations.data ?? []).filter((i) => i.status === "pending");

  return (
    <section className="settings-page" data-members-page="">
      <PageHeader title={t("members.title")} description={t("members.description")} />
      <section className="fisc-block" data-invite-box="">
        <h2>{t("members.inviteTitle")}</h2>
        <form className="member-invite" onSubmit={(e) => void invite(e)} noValidate>
          <input type="email" aria-label={t("members.inviteEmail")} placeholder={t("members.invitePlaceholder")} value={email} onChange={(e) => setEmail(e.target.value)} />
          <select aria-label={t("members.inviteRole")} value={inviteRole} onChange={(e) => setInviteRole(e.target.value)}>
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
          <button type="submit" className="btn primary">
            {t("members.inviteSend")}
          </button>
        </form>
        <p className="muted">
          {t("members.inviteHintBefore")}
          <button type="button" className="link-button" onClick={() => setAdding(true)} data-add-direct="">
            {t("members.inviteHintLink")}
          </button>
          {t("members.inviteHintAfter")}
        </p>
      </section>

      <section className="fisc-block" data-member-list="">
        <div className="role-head">
          <h2>{t("members.listTitle", { count: String(all.length) })}</h2>
          <input type="search" aria-label={t("members.search")} placeholder={t("members.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {members.isError ? <p className="text-error">{members.error.message}</p> : null}
        {members.data && all.length === 0 ? <p className="muted">{t("members.empty")}</p> : null}
        {members.data && all.length > 0 && shown.length === 0 ? <p className="muted">{t("members.noMatch")}</p> : null}
        <ul className="role-list">
          {shown.map((m) => {
            const name = m.user.name?.trim() || m.user.email;
            const owner = m.role === "owner";
            return (
              <li key={m.id} data-member={m.user.email}>
                <div className="member-line">
                  <span className="avatar" aria-hidden="true">
                    {accountInitials(m.user.name ?? "", m.user.email)}
                  </span>
                  <div>
                    <strong>{name}</strong>
                    <div className="muted">
                      {m.user.email} · {lastActivityText(lastActivity(activityOf.get(m.userId), now), locale, { never: t("members.neverActive"), now: t("members.activeNow") })}
                    </div>
                  </div>
                  <span className={owner ? "badge primary" : "badge"}>{roleLabel(m.role, choices, labels)}</span>
                </div>
                {owner ? null : (
                  <div className="role-actions">
                    <button type="button" className="btn small" aria-expanded={menuFor === m.id} onClick={() => setMenuFor(menuFor === m.id ? null : m.id)}>
                      {t("members.actionsFor", { name })}
                    </button>
                  </div>
                )}
                {menuFor === m.id ? (
                  <div className="member-menu" role="menu">
                    <button type="button" role="menuitem" className="btn small" onClick={() => (setMenuFor(null), setEditing({ id: m.id, form: { name: m.user.name ?? "", email: m.user.email, password: "" } }))}>
                      {t("members.editAccount")}
                    </button>
                    <label>
                      {t("members.changeRole")}{" "}
                      <select value={m.role} onChange={(e) => void changeRole(m, e.target.value)}>
                        {choices.some((c) => c.value === m.role) ? null : <option value={m.role}>{roleLabel(m.role, choices, labels)}</option>}
                        {choices.map((c) => (
                          <option key={c.value} value={c.value}>
                            {c.label}
                            {c.value === m.role ? ` (${t("members.current")})` : ""}
                          </option>
                        ))}
                      </select>
                    </label>
                    <button type="button" role="menuitem" className="btn small danger" disabled={m.userId === myUserId} onClick={() => (setMenuFor(null), setRemoving(m))}>
                      {t("members.remove")}
                    </button>
                  </div>
                ) : null}
                {editing?.id === m.id ? (
                  <form className="member-edit form-grid" onSubmit={(e) => void saveEdit(e)} noValidate data-member-edit="">
                    <div className="field">
                      <label htmlFor="edit-name">{t("members.editName")}</label>
                      <input id="edit-name" value={editing.form.name} onChange={(e) => setEditing({ ...editing, form: { ...editing.form, name: e.target.value } })} />
                    </div>
                    <div className="field">
                      <label htmlFor="edit-email">{t("members.editEmail")}</label>
                      <input id="edit-email" type="email" value={editing.form.email} onChange={(e) => setEditing({ ...editing, form: { ...editing.form, email: e.target.value } })} />
                    </div>
                    <div className="field">
                      <label htmlFor="edit-password">{t("members.editNewPassword")}</label>
                      <PasswordInput id="edit-password" value={editing.form.password} onChange={(v) => setEditing({ ...editing, form: { ...editing.form, password: v } })} autoComplete="new-password" invalid={false} />
                      <p className="help">{t("members.editPasswordHint")}</p>
                    </div>
                    <div className="dialog-buttons">
                      <button type="button" className="btn" onClick={() => setEditing(null)}>
                        {t("members.cancel")}
                      </button>
                      <button type="submit" className="btn primary" disabled={busy || !canSaveMemberEdit(editing.form)}>
                        {t("members.editSave")}
                      </button>
                    </div>
                  </form>
                ) : null}
              </li>
            );
          })}
        </ul>
      </section>

      {invitations.isError ? <p className="text-error">{invitations.error.message}</p> : null}
      {pending.length > 0 ? (
        <section className="fisc-block" data-invitations="">
          <h2>{t("members.pendingTitle", { count: String(pending.length) })}</h2>
          <ul className="role-list">
            {pending.map((i) => (
              <li key={i.id} data-invitation={i.email}>
                <div>
                  <strong>{i.email}</strong> <span className="badge">{roleLabel(i.role, choices, labels)}</span> <span className="muted">{expiryText(i.expiresAt)}</span>
                </div>
                <div className="role-actions">
                  <button type="button" className="btn small" onClick={() => void resend(i)}>
                    {t("members.resend")}
                  </button>
                  <button type="button" className="btn small" aria-label={t("members.cancelInvitation", { email: i.email })} onClick={() => void cancelInvitation(i)}>
                    {t("members.cancel")}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <DialogFrame
        open={removing !== null}
        onClose={() => setRemoving(null)}
        locked={busy}
        title={t("members.removeTitle", { name: removing?.user.name?.trim() || removing?.user.email || "" })}
        description={t("members.removeText")}
        marker="data-remove-dialog"
      >
        <div className="dialog-buttons">
          <button type="button" className="btn" disabled={busy} onClick={() => setRemoving(null)}>
            {t("members.cancel")}
          </button>
          <button type="button" className="btn danger" disabled={busy} onClick={() => void remove()}>
            {t("members.removeConfirm")}
          </button>
        </div>
      </DialogFrame>

      <DialogFrame open={adding} onClose={closeAdd} locked={busy} title={t("members.addTitle")} description={t("members.addDescription")} marker="data-add-dialog">
        <form onSubmit={(e) => void add(e)} noValidate>
          <div className="field">
            <label htmlFor="add-name">{t("members.addName")}</label>
            <input id="add-name" value={addForm.name} onChange={(e) => setAddForm({ ...addForm, name: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="add-email">{t("members.addEmail")}</label>
            <input id="add-email" type="email" value={addForm.email} onChange={(e) => setAddForm({ ...addForm, email: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="add-password">{t("members.addPassword")}</label>
            <PasswordInput id="add-password" value={addForm.password} onChange={(v) => setAddForm({ ...addForm, password: v })} autoComplete="new-password" invalid={false} />
          </div>
          <div className="field">
            <label htmlFor="add-role">{t("members.inviteRole")}</label>
            <select id="add-role" value={addForm.role} onChange={(e) => setAddForm({ ...addForm, role: e.target.value })}>
              {choices.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </div>
          <div className="dialog-buttons">
            <button type="button" className="btn" disabled={busy} onClick={closeAdd}>
              {t("members.cancel")}
            </button>
            <button type="submit" className="btn primary" disabled={busy || !canAddMember(addForm)}>
              {t("members.addSubmit")}
            </button>
          </div>
        </form>
      </DialogFrame>
    </section>
  );
}

// "/settings/roles": the built-in roles and the organisation's custom roles, each a named set of
// permissions stored in the sign-in service. A role still held by a member is not deleted.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "./roles.css";

import { useQueryClient } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { useState, type FormEvent } from "react";
import { toast } from "sonner";

import { authClient } from "../../app/services";
import { PERMISSION_GROUPS, DEFAULT_MEMBER_PERMISSIONS, permissionsToStatements, statementsToPermissions } from "../../access/permissions";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import type { OrgRole } from "../../session/authClient";
import { canManageMembers, orgKeys, unwrap, useMembership, useOrgMembers, useOrgRoles } from "./orgQueries";
import { canSaveRole, parseStatements, roleAssigned, roleSlug, slugVerdict } from "./roleRules";

const BUILT_IN = ["owner", "admin", "member"] as const;
const permKey = (p: string) => p.replace(/\./g, "_");

interface Editing {
  role: OrgRole | null;
  name: string;
  permissions: string[];
}

export default function RolesPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const membership = useMembership();
  const allowed = canManageMembers(membership.data);
  const organizationId = membership.data?.organizationId ?? "";
  const roles = useOrgRoles(organizationId, allowed, t("roles.loadRolesFailed"));
  const members = useOrgMembers(organizationId, allowed, t("roles.loadMembersFailed"));
  const [editing, setEditing] = useState<Editing | null>(null);
  const [busy, setBusy] = useState(false);

  if (membership.isPending) return <p className="muted">{t("roles.loading")}</p>;
  if (!allowed) return <p className="muted" data-no-access="">{t("roles.noAccess")}</p>;

  const refresh = async () => {
    await Promise.all([client.invalidateQueries({ queryKey: orgKeys.roles(organizationId) }), client.invalidateQueries({ queryKey: queryKey("organizations.getMyMembershipRole") })]);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing || busy || !canSaveRole(editing.name, editing.permissions)) return;
    setBusy(true);
    const permission = permissionsToStatements(editing.permissions);
    const additionalFields = { displayName: editing.name.trim() };
    try {
      await unwrap(
        editing.role
          ? authClient.organization.updateRole({ organizationId, roleId: editing.role.id, data: { permission, additionalFields } })
          : authClient.organization.createRole({ organizationId, role: roleSlug(editing.name), permission, additionalFields }),
        "",
      );
      toast.success(t("roles.saved"));
      setEditing(null);
      await refresh();
    } catch (error) {
      toast.error(t("roles.saveFailed", { message: error instanceof Error ? error.message : String(error) }));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (role: OrgRole) => {
    if (roleAssigned(role.role, (members.data ?? []).map((m) => m.role))) {
      toast.error(t("roles.assigned"));
      return;
    }
    try {
      await unwrap(authClient.organization.deleteRole({ organizationId, roleId: role.id }), t("roles.saveFailed", { message: "" }));
      toast.success(t("roles.deleted"));
      await refresh();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    }
  };

  const open = (role: OrgRole | null) =>
    setEditing({
      role,
      name: role ? (role.displayName ?? "").trim() || role.role : "",
      permissions: role ? statementsToPermissions(parseStatements(role.permission)) : [...DEFAULT_MEMBER_PERMISSIONS],
    });

  const verdict = editing ? slugVerdict(editing.name) : "ok";
  const slug = editing ? (editing.role ? editing.role.role : roleSlug(editing.name)) : "";

  return (
    <section className="settings-page" data-roles-page="">
      <PageHeader title={t("roles.title")} description={t("roles.description")} />
      <section className="fisc-block">
        <h2>{t("roles.builtIn")}</h2>
        <ul className="role-list">
          {BUILT_IN.map((r) => (
            <li key={r} data-built-in-role={r}>
              <strong>{t(`roles.${r}Name`)}</strong> <span className="badge">{t("roles.builtInBadge")}</span>
              <p className="muted">{t(`roles.${r}Help`)}</p>
            </li>
          ))}
        </ul>
      </section>
      <section className="fisc-block">
        <div className="role-head">
          <h2>{t("roles.custom")}</h2>
          <button type="button" className="btn primary" onClick={() => open(null)} data-new-role="">
            {t("roles.new")}
          </button>
        </div>
        {roles.isError ? <p className="text-error">{roles.error.message}</p> : null}
        {roles.data && roles.data.length === 0 ? <p className="muted">{t("roles.empty")}</p> : null}
        <ul className="role-list">
          {(roles.data ?? []).map((r) => (
            <li key={r.id} data-custom-role={r.role}>
              <div>
                <strong>{(r.displayName ?? "").trim() || r.role}</strong> <span className="muted mono">{r.role}</span>
              </div>
              <div className="role-actions">
                <button type="button" className="btn small" onClick={() => open(r)}>
                  {t("roles.edit")}
                </button>
                <button type="button" className="btn small danger" onClick={() => void remove(r)} data-delete-role={r.role}>
                  {t("roles.delete")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      </section>
      <Dialog.Root open={editing !== null} onOpenChange={(next) => !next && !busy && setEditing(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog role-editor" data-role-editor="">
            <Dialog.Title className="dialog-title">{editing?.role ? t("roles.editTitle") : t("roles.createTitle")}</Dialog.Title>
            <Dialog.Description className="dialog-description">{t("roles.permissions")}</Dialog.Description>
            {editing ? (
              <form onSubmit={(e) => void save(e)} noValidate>
                <div className="field">
                  <label htmlFor="role-name">{t("roles.name")}</label>
                  <input id="role-name" placeholder={t("roles.namePlaceholder")} value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} />
                  {editing.name.trim() !== "" ? <p className="help">{t("roles.storedAs", { slug })}</p> : null}
                  {!editing.role && verdict === "built_in" ? <p className="field-error">{t("roles.nameBuiltIn")}</p> : null}
                </div>
                {PERMISSION_GROUPS.map((group) => (
                  <fieldset key={group.key} className="perm-group">
                    <legend>{t(`permissions.groups.${group.key}`)}</legend>
                    {group.permissions.map((p) => (
                      <label key={p} className="check">
                        <input
                          type="checkbox"
                          checked={editing.permissions.includes(p)}
                          onChange={(e) => setEditing({ ...editing, permissions: e.target.checked ? [...editing.permissions, p] : editing.permissions.filter((x) => x !== p) })}
                        />
                        <span>
                          {t(`permissions.${permKey(p)}`)}
                          <span className="help"> — {t(`permissions.${permKey(p)}_help`)}</span>
                        </span>
                      </label>
                    ))}
                  </fieldset>
                ))}
                <div className="dialog-buttons">
                  <button type="button" className="btn" disabled={busy} onClick={() => setEditing(null)}>
                    {t("roles.cancel")}
                  </button>
                  <button type="submit" className="btn primary" disabled={busy || !(editing.role ? editing.name.trim().length >= 2 && editing.permissions.length > 0 : canSaveRole(editing.name, editing.permissions))}>
                    {t("roles.save")}
                  </button>
                </div>
              </form>
            ) : null}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}

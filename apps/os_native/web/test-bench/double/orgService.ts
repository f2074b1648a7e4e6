// The sign-in service's organisation calls beside the back end: members (with role texts that may
// list several roles), invitations with their expiry, and custom roles. A role still held by a member
// cannot be deleted, as the real service refuses it. Every call goes into the double's call log.
import type { Context, Hono } from "hono";

import type { Directory } from "./directory";
import type { SeedUser } from "./seeds";

interface Member {
  id: string;
  userId: string;
  role: string;
  user: { name: string; email: string };
}

interface Invitation {
  id: string;
  email: string;
  role: string | null;
  status: string;
  expiresAt: string;
}

interface CustomRole {
  id: string;
  role: string;
  displayName: string;
  permission: string;
}

interface OrgState {
  members: Member[];
  invitations: Invitation[];
  roles: CustomRole[];
}

// Organisations whose tests start with more than the directory's memberships.
const EXTRA: Record<string, (now: number) => Partial<OrgState> & { roleTexts?: Record<string, string> }> = {
  "org-members": (now) => ({
    roleTexts: { "user-members-shift": "member, sef-smene" },
    roles: [
      { id: "role-sef-smene", role: "sef-smene", displayName: "Šef smene", permission: JSON.stringify({ sale: ["create"], checkin: ["perform"] }) },
      { id: "role-magacin", role: "magacin", displayName: "Magacin", permission: JSON.stringify({ sale: ["create"] }) },
    ],
    invitations: [
      { id: "inv-members-old", email: "stara.pozivnica@test.torvik.local", role: "member", status: "pending", expiresAt: new Date(now - 86_400_000).toISOString() },
      { id: "inv-members-new", email: "nova.pozivnica@test.torvik.local", role: "admin", status: "pending", expiresAt: new Date(now + 3 * 86_400_000 + 3_600_000).toISOString() },
    ],
  }),
};

export interface OrgServiceDeps {
  base: string;
  userOf: (c: Context) => SeedUser | undefined;
  directory: () => Directory;
  now: () => number;
  record: (proc: string, method: string, path: string, headers: Record<string, string>, input: unknown) => void;
}

export function serveOrgService(app: Hono, deps: OrgServiceDeps): { reset: () => void } {
  let states = new Map<string, OrgState>();
  let next = 1;

  const stateOf = (organisationId: string): OrgState => {
    let state = states.get(organisationId);
    if (!state) {
      const extra = EXTRA[organisationId]?.(deps.now()) ?? {};
      const directory = deps.directory();
      const members = directory.users
        .filter((u) => directory.roleIn(u, organisationId) !== null)
        .map((u) => ({ id: `mem-${u.id}`, userId: u.id, role: extra.roleTexts?.[u.id] ?? directory.roleIn(u, organisationId)!, user: { name: u.name, email: u.email } }));
      state = { members, invitations: [...(extra.invitations ?? [])], roles: [...(extra.roles ?? [])] };
      states.set(organisationId, state);
    }
    return state;
  };

  const route = (method: "GET" | "POST", name: string, fn: (input: Record<string, unknown>, user: SeedUser) => { status?: number; body: unknown }) => {
    const path = `${deps.base}/organization/${name}`;
    const handler = async (c: Context) => {
      const input: Record<string, unknown> = method === "GET" ? c.req.query() : ((await c.req.json().catch(() => ({}))) as Record<string, unknown>);
      deps.record(`auth/organization/${name}`, method, path, c.req.header() as Record<string, string>, input);
      const user = deps.userOf(c);
      if (!user) return c.json({ message: "Unauthorized", code: "UNAUTHORIZED" }, 401);
      const answer = fn(input, user);
      return c.json(answer.body as object, (answer.status ?? 200) as 200);
    };
    if (method === "GET") app.get(path, handler);
    else app.post(path, handler);
  };
  const refuse = (message: string, status = 400) => ({ status, body: { message, code: "BAD_REQUEST" } });
  const orgOf = (input: Record<string, unknown>, user: SeedUser) => String(input.organizationId ?? deps.directory().activeOrganisation(user)?.id ?? "");

  route("GET", "list-members", (input, user) => {
    const limit = Number(input.limit ?? 100);
    return { body: { members: stateOf(orgOf(input, user)).members.slice(0, limit), total: stateOf(orgOf(input, user)).members.length } };
  });
  route("GET", "list-invitations", (input, user) => ({ body: stateOf(orgOf(input, user)).invitations }));
  route("GET", "list-roles", (input, user) => ({ body: stateOf(orgOf(input, user)).roles }));
  route("POST", "invite-member", (input, user) => {
    const state = stateOf(orgOf(input, user));
    const email = String(input.email ?? "").trim();
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return refuse("Invalid email");
    const invitation: Invitation = { id: `inv-new-${next++}`, email, role: String(input.role ?? "member"), status: "pending", expiresAt: new Date(deps.now() + 7 * 86_400_000).toISOString() };
    state.invitations.push(invitation);
    return { body: invitation };
  });
  route("POST", "cancel-invitation", (input, user) => {
    const state = stateOf(deps.directory().activeOrganisation(user)?.id ?? "");
    const found = state.invitations.find((i) => i.id === input.invitationId);
    if (!found) return refuse("Invitation not found", 404);
    state.invitations = state.invitations.filter((i) => i !== found);
    return { body: { ...found, status: "canceled" } };
  });
  route("POST", "update-member-role", (input, user) => {
    const member = stateOf(orgOf(input, user)).members.find((m) => m.id === input.memberId);
    if (!member) return refuse("Member not found", 404);
    member.role = String(input.role ?? "member");
    return { body: member };
  });
  route("POST", "remove-member", (input, user) => {
    const state = stateOf(orgOf(input, user));
    const member = state.members.find((m) => m.id === input.memberIdOrEmail || m.user.email === input.memberIdOrEmail);
    if (!member) return refuse("Member not found", 404);
    if (member.userId === user.id) return refuse("You cannot remove yourself");
    state.members = state.members.filter((m) => m !== member);
    return { body: { member } };
  });
  route("POST", "create-role", (input, user) => {
    const state = stateOf(orgOf(input, user));
    const role = String(input.role ?? "");
    if (["owner", "admin", "member"].includes(role) || state.roles.some((r) => r.role === role)) return refuse("Role already exists");
    const extra = (input.additionalFields ?? {}) as { displayName?: string };
    const created: CustomRole = { id: `role-new-${next++}`, role, displayName: extra.displayName ?? "", permission: JSON.stringify(input.permission ?? {}) };
    state.roles.push(created);
    return { body: { roleData: created } };
  });
  route("POST", "update-role", (input, user) => {
    const found = stateOf(orgOf(input, user)).roles.find((r) => r.id === input.roleId);
    if (!found) return refuse("Role not found", 404);
    const data = (input.data ?? {}) as { permission?: unknown; additionalFields?: { displayName?: string } };
    if (data.permission !== undefined) found.permission = JSON.stringify(data.permission);
    if (data.additionalFields?.displayName !== undefined) found.displayName = data.additionalFields.displayName;
    return { body: { roleData: found } };
  });
  route("POST", "delete-role", (input, user) => {
    const state = stateOf(orgOf(input, user));
    const found = state.roles.find((r) => r.id === input.roleId);
    if (!found) return refuse("Role not found", 404);
    const held = state.members.some((m) => m.role.split(",").map((r) => r.trim().toLowerCase()).includes(found.role));
    if (held) return refuse("Cannot delete a role that is assigned to members");
    state.roles = state.roles.filter((r) => r !== found);
    return { body: { success: true } };
  });

  return {
    reset: () => {
      states = new Map();
      next = 1;
    },
  };
}

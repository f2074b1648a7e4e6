// Handlers of the members and security pages: the members' last activity, adding a member directly,
// editing a member's account and deleting one's own account (wrong password, last owner, or done).
import type { contract } from "../../../src/contract/index";
import type { Handlers } from "../server";
import { TEST_PASSWORD } from "../seeds";

export const memberHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    listMemberActivity: (_input, ctx) => {
      const org = ctx.organisation;
      const members = org ? ctx.directory.users.filter((u) => ctx.directory.roleIn(u, org.id) !== null) : [];
      // The caller is active now; the others have not been seen.
      return { members: members.map((u) => ({ userId: u.id, lastActiveAt: u.id === ctx.user?.id ? ctx.clock.now().toISOString() : null })) };
    },
    addOrganizationMember: (input, ctx) => {
      if (ctx.directory.byEmail(input.email)) return { ok: false as const, reason: "email_exists" as const };
      return { ok: true as const, userId: `user-added-${input.email}` };
    },
    updateOrganizationMemberAccount: (input, ctx) => {
      const org = ctx.organisation;
      const user = ctx.directory.users.find((u) => `mem-${u.id}` === input.memberId);
      if (!org || !user || ctx.directory.roleIn(user, org.id) === null) return { ok: false as const, reason: "not_found" as const };
      if (ctx.directory.roleIn(user, org.id) === "owner") return { ok: false as const, reason: "owner_protected" as const };
      const other = input.email ? ctx.directory.byEmail(input.email) : undefined;
      if (other && other.id !== user.id) return { ok: false as const, reason: "email_exists" as const };
      return { ok: true as const };
    },
  },
  user: {
    deleteAccount: (input, ctx) => {
      const user = ctx.user;
      if (!user) return ctx.fail("UNAUTHORIZED");
      if (input.password !== TEST_PASSWORD) return { ok: false as const, reason: "invalid_password" as const };
      const d = ctx.directory;
      const soleOwner = d
        .organisationsOf(user)
        .filter((o) => d.roleIn(user, o.id) === "owner")
        .filter((o) => {
          const others = d.users.filter((u) => u.id !== user.id && d.roleIn(u, o.id) !== null);
          return others.length > 0 && !others.some((u) => d.roleIn(u, o.id) === "owner");
        });
      if (soleOwner.length > 0) return { ok: false as const, reason: "last_owner" as const, organizations: soleOwner.map((o) => ({ id: o.id, name: o.name })) };
      return { ok: true as const };
    },
  },
};

// Handlers of the caller's organisations over the seeded ones.
import type { Infer } from "../../../src/contract/schema";
import type { OrganizationProfile } from "../../../src/contract/org.signup";
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { SeedOrganisation } from "../seeds";

type Profile = Infer<typeof OrganizationProfile>;

// The profile a seeded organisation starts with; the store's copy wins once one is written.
export function seededProfile(org: SeedOrganisation): Profile {
  const slug = org.name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return { id: org.id, name: org.name, slug, companyId: org.pib, country: "RS" };
}

export const PROFILE_COLLECTION = "organizationProfile";

export function currentProfile(ctx: HandlerContext): Profile {
  if (ctx.organisation === null) {
    return ctx.fail("FORBIDDEN");
  }
  const stored = ctx.store.collection<Profile & { id: string }>(PROFILE_COLLECTION).get(ctx.organisation.id);
  return stored ?? seededProfile(ctx.organisation);
}

export const organizationHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    getCurrent: (_input, ctx) => currentProfile(ctx),
    // Every organisation the caller is a member of; the active one with its stored profile.
    listMy: (_input, ctx) => {
      if (ctx.user === null) {
        return ctx.fail("FORBIDDEN");
      }
      return ctx.directory.organisationsOf(ctx.user).map((org) => {
        const { id, name, slug, companyId } = org.id === ctx.organisation?.id ? currentProfile(ctx) : seededProfile(org);
        return { id, name, slug, companyId };
      });
    },
    // An organisation the caller is not a member of is refused with the service's message.
    setActiveOrganization: (input, ctx) => {
      if (ctx.user === null || !ctx.directory.setActive(ctx.user, input.organizationId)) {
        return ctx.refuse("You are not a member of this organization.");
      }
      return { success: true };
    },
  },
};

// Handlers the shell's start calls: the membership role, the plan's features, the menu, the route
// check and the offline access manifest, and the fiscal device's status (an unconfigured device's).
import { PERMISSIONS, requiredPermission } from "../../../src/access/permissions";
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";

// Routes gated by a feature of the plan; "/pos/customers" and its neighbours are checked as
// "/settings/business-partners".
export const ROUTE_FEATURES: readonly { path: string; featureKey: string; isPrefix: boolean }[] = [
  { path: "/pos", featureKey: "pos", isPrefix: true },
  { path: "/settings/business-partners", featureKey: "pos", isPrefix: false },
  { path: "/settings/efaktura", featureKey: "efaktura", isPrefix: false },
  { path: "/settings/fiscalization", featureKey: "invoice_fiscalization", isPrefix: false },
  { path: "/events", featureKey: "events", isPrefix: true },
  { path: "/settings/events", featureKey: "events", isPrefix: false },
  { path: "/settings/badi", featureKey: "events", isPrefix: false },
  { path: "/ai", featureKey: "ai", isPrefix: true },
  { path: "/settings/ai", featureKey: "ai", isPrefix: false },
  { path: "/manager", featureKey: "manager", isPrefix: true },
];

const MEMBER_PERMISSIONS = ["sales.create", "reservations.manage", "checkin.perform"];

function membership(ctx: HandlerContext) {
  const role = ctx.role ?? "member";
  const elevated = role !== "member";
  const permissions = elevated ? [...PERMISSIONS] : MEMBER_PERMISSIONS;
  return {
    organizationId: ctx.organisation?.id ?? "",
    role,
    roleNames: [role],
    permissions,
    isElevated: elevated,
    canManageSettings: elevated,
    canAccessManagerTools: role === "owner",
    canManage: elevated,
  };
}

function featureOf(path: string): string | undefined {
  const exact = ROUTE_FEATURES.find((r) => !r.isPrefix && r.path === path);
  if (exact) {
    return exact.featureKey;
  }
  return ROUTE_FEATURES.filter((r) => r.isPrefix && (path === r.path || path.startsWith(`${r.path}/`))).sort((a, b) => b.path.length - a.path.length)[0]
    ?.featureKey;
}

export function routeAccess(path: string, ctx: HandlerContext): { hasAccess: boolean; featureKey?: string; reason?: string } {
  const m = membership(ctx);
  const needed = requiredPermission(path);
  if (needed && !m.isElevated && !m.permissions.includes(needed)) {
    return { hasAccess: false, reason: "missing_permission" };
  }
  const feature = featureOf(path);
  if (feature && !(ctx.organisation?.features ?? []).includes(feature)) {
    return { hasAccess: false, featureKey: feature, reason: "feature_not_enabled" };
  }
  return feature ? { hasAccess: true, featureKey: feature } : { hasAccess: true };
}

const notConfigured = { code: "not_configured", message: "No fiscal device is configured for this organization." };

export const sessionHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    getMyMembershipRole: (_input, ctx) => membership(ctx),
  },
  subscriptions: {
    getOrganizationFeatures: (_input, ctx) => ({
      organizationId: ctx.organisation?.id ?? "",
      planId: "plan-all",
      planName: "Sve funkcije",
      features: (ctx.organisation?.features ?? []).map((key) => ({ id: `feature-${key}`, key, name: key, description: "", enabled: true, source: "plan" })),
    }),
  },
  menu: {
    getMenuItems: () => ({ free: [], subscription: [] }),
  },
  features: {
    checkRouteAccess: (input, ctx) => routeAccess(input.routePath, ctx),
    getOfflineAccessManifest: (_input, ctx) => {
      const m = membership(ctx);
      return {
        organizationId: ctx.organisation?.id ?? "",
        enabledFeatureKeys: [...(ctx.organisation?.features ?? [])],
        routeFeatures: [...ROUTE_FEATURES],
        permissions: m.permissions,
        isElevated: m.isElevated,
      };
    },
  },
  pos: {
    getSdcStatus: (_input, ctx) => ({ fetchedAt: ctx.clock.now(), reachable: false, error: notConfigured, status: {} }),
    getSdcEnvironmentParameters: (_input, ctx) => ({ fetchedAt: ctx.clock.now(), reachable: false, error: notConfigured, environment: {} }),
  },
};

// The service's company registry and the platform manager's tools (group "organizations"), plans and
// features ("subscriptions"), route gating ("features") and the navigation entries ("menu"). The
// registry procedures are open to platform administrators, or owners holding the manager feature.
import { proc } from "./dsl";
import { bool, dateTimeText, decimalText, list, map, num, numericText, obj, oneOf, text, type Infer } from "./schema";
import { email, okUnion, page, refusal, successTrue } from "./shared";

export const tin = () => text().length(9, "TIN must be exactly 9 digits").regex(/^\d+$/, "TIN must contain only digits");
const registrationNumberPattern = () => text().regex(/^\d{8}$/, "Matični broj must be exactly 8 digits");
const pageNumber = () => numericText(num());

const NAME_REQUIRED = "Name is required";
const PASSWORD_MESSAGE = "Password must be at least 8 characters";

const nullableTexts = () => ({
  name: text().nullable(),
  registrationName: text().nullable(),
  companyRegistrationId: text().nullable(),
  street: text().nullable(),
  city: text().nullable(),
  postalCode: text().nullable(),
  country: text().nullable(),
  email: text().nullable(),
  bankAccount: text().nullable(),
});

export const CompanyRegistryEntry = obj({
  tin: text(),
  ...nullableTexts(),
  source: text(),
  registerCode: text().nullable(),
  status: text().nullable(),
  statusCode: text().nullable(),
  legalForm: text().nullable(),
  legalFormCode: text().nullable(),
  foundedAt: text().nullable(),
  aprSyncedAt: text().nullable(),
  // The raw register data by section.
  aprGroups: map(map(text())).nullable(),
  organizationId: text().nullable(),
  updatedAt: text(),
});

export const CompanyAccount = obj({
  memberId: text(),
  userId: text(),
  name: text(),
  email: text(),
  role: text(),
  isOwner: bool(),
  emailVerified: bool(),
  createdAt: text(),
  lastActiveAt: text().nullable(),
});

export const SubscriptionPlan = obj({
  id: text(),
  name: text(),
  description: text(),
  price: decimalText(),
  isActive: bool(),
  featureIds: list(text()),
  createdAt: text(),
  updatedAt: text(),
});

export const PlanFeature = obj({ id: text(), key: text(), name: text(), description: text(), createdAt: text(), updatedAt: text() });

export const MenuEntry = obj({
  title: text(),
  url: text(),
  icon: text().optional(),
  isActive: bool().optional(),
  items: list(obj({ title: text(), url: text() })),
});

const aprLookupReasons = [
  "tin_mismatch",
  "not_configured",
  "invalid_registration_number",
  "quota_exhausted",
  "not_found",
  "inactive",
  "upstream_error",
  "no_tin",
] as const;

const empty = obj({});
const MANAGER = ["manager company registry"];

export const orgRegistryProcs = {
  lookupCompanyFromApr: proc({
    method: "POST",
    path: "/company-registry/apr-lookup",
    input: obj({
      registrationNumber: registrationNumberPattern(),
      register: num().optional(),
      allowInactive: bool().optional(),
      forceRefresh: bool().optional(),
    }),
    output: obj({
      ok: bool(),
      reason: text().optional(),
      message: text().optional(),
      billed: bool().optional(),
      fromRegistry: bool().optional(),
      stale: bool().optional(),
      syncedAt: text().nullable().optional(),
      company: obj({
        tin: text().nullable(),
        registrationNumber: text().nullable(),
        name: text().nullable(),
        status: text().nullable(),
        legalForm: text().nullable(),
        email: text().nullable(),
        street: text().nullable(),
        city: text().nullable(),
      }).optional(),
    }),
    summary: "Paid APR lookup of a matični broj into the registry",
    callers: MANAGER,
  }),
  getCompanyRegistryEntry: proc({
    method: "GET",
    path: "/company-registry/entry",
    input: obj({ tin: tin() }),
    output: okUnion({ company: CompanyRegistryEntry }, refusal(["not_found"])),
    summary: "One registry entry with its register data",
    callers: MANAGER,
  }),
  addCompanyFromApr: proc({
    method: "POST",
    path: "/company-registry/add-from-apr",
    input: obj({ tin: tin(), registrationNumber: registrationNumberPattern() }),
    output: okUnion(
      { billed: bool(), fromRegistry: bool(), company: CompanyRegistryEntry },
      refusal(aprLookupReasons, { aprTin: text().optional(), message: text().optional() }),
    ),
    summary: "Add a company by PIB and matični broj from APR",
    callers: MANAGER,
  }),
  getCompanyOpenDataStatus: proc({
    method: "GET",
    path: "/company-registry/open-data",
    input: empty,
    output: obj({
      companies: num(),
      companiesWithTin: num(),
      aprSnapshotDate: text().nullable(),
      lastRun: obj({ ranAt: text(), status: text(), trigger: text(), error: text().nullable() }).nullable(),
      lastImport: obj({
        ranAt: text(),
        aprSnapshotDate: text().nullable(),
        added: num(),
        removed: num(),
        changed: num(),
      }).nullable(),
    }),
    summary: "State of the open-data company register import",
    callers: MANAGER,
  }),
  refreshCompanyOpenData: proc({
    method: "POST",
    path: "/company-registry/open-data/refresh",
    input: empty,
    output: obj({ queued: bool() }),
    summary: "Queue an open-data import now",
    callers: MANAGER,
  }),
  getAprLookupBudget: proc({
    method: "GET",
    path: "/company-registry/apr-budget",
    input: empty,
    output: obj({
      configured: bool(),
      limit: num(),
      used: num(),
      remaining: num(),
      exhausted: bool(),
      billingMonth: text(),
      changeSync: obj({
        ranAt: text(),
        windowFrom: text(),
        windowTo: text(),
        status: text(),
        changed: num(),
        matched: num(),
        refreshed: num(),
        failed: num(),
        error: text().nullable(),
      }).nullable(),
    }),
    summary: "APR lookups used and left this month",
    callers: MANAGER,
  }),
  importCompanyRegistry: proc({
    method: "POST",
    path: "/company-registry/import",
    input: obj({
      items: list(
        obj({
          tin: tin(),
          name: text().optional(),
          registrationName: text().optional(),
          companyRegistrationId: text().optional(),
          street: text().optional(),
          city: text().optional(),
          postalCode: text().optional(),
          country: text().optional(),
          email: text().optional(),
          bankAccount: text().optional(),
        }),
      ),
    }),
    output: obj({ imported: num() }),
    summary: "Upsert a list of PIBs into the registry",
    callers: MANAGER,
  }),
  listCompanyRegistry: proc({
    method: "GET",
    path: "/company-registry/list",
    input: obj({
      page: pageNumber().optional(),
      pageSize: pageNumber().optional(),
      search: text().optional(),
      sortBy: text().optional(),
      sortOrder: oneOf("asc", "desc").optional(),
    }),
    output: page(
      obj({
        id: text(),
        tin: text(),
        updatedAt: text(),
        ...obj(nullableTexts()).partial().shape,
        status: text().nullable().optional(),
        legalForm: text().nullable().optional(),
        aprSyncedAt: text().nullable().optional(),
        organizationId: text().nullable().optional(),
        currentPlanId: text().nullable().optional(),
        currentPlanName: text().nullable().optional(),
        source: text().optional(),
      }),
    ),
    summary: "Page through the registry",
    callers: MANAGER,
  }),
  upsertCompanyRegistry: proc({
    method: "POST",
    path: "/company-registry/upsert",
    input: obj({ tin: tin(), ...obj(nullableTexts()).partial().shape }),
    output: successTrue,
    summary: "Create or change one registry entry",
    callers: MANAGER,
  }),
  deleteCompanyRegistry: proc({
    method: "POST",
    path: "/company-registry/delete",
    input: obj({ tin: tin() }),
    output: successTrue,
    summary: "Delete one registry entry",
    callers: MANAGER,
  }),
  setCompanySubscriptionPlan: proc({
    method: "POST",
    path: "/company-registry/set-subscription-plan",
    input: obj({ tin: tin(), planId: text() }),
    output: obj({ organizationId: text(), planId: text() }),
    summary: "Give a company's organisation a plan",
    callers: MANAGER,
  }),
  adminCreateCompanyAccount: proc({
    method: "POST",
    path: "/company-registry/create-account",
    input: obj({
      tin: tin(),
      name: text().min(2, NAME_REQUIRED),
      email: email(),
      password: text().min(8, PASSWORD_MESSAGE),
      // Unverified unless asked.
      markVerified: bool().optional(),
      role: text().min(1).max(50).optional(),
    }),
    output: okUnion(
      { organizationId: text(), userId: text() },
      refusal(["email_exists", "pib_not_confirmed", "invalid_role", "create_failed"]),
    ),
    summary: "Create a user account for a company",
    callers: [...MANAGER, "manager access requests"],
  }),
  adminListCompanyAccounts: proc({
    method: "GET",
    path: "/company-registry/accounts",
    input: obj({ tin: tin() }),
    output: obj({
      organizationId: text().nullable(),
      accounts: list(CompanyAccount),
      customRoles: list(obj({ role: text(), displayName: text().nullable() })),
    }),
    summary: "The accounts of a company",
    callers: MANAGER,
  }),
  adminUpdateCompanyAccount: proc({
    method: "POST",
    path: "/company-registry/accounts/update",
    input: obj({
      tin: tin(),
      memberId: text().min(1),
      name: text().min(2, NAME_REQUIRED).optional(),
      email: email().optional(),
      newPassword: text().min(8, PASSWORD_MESSAGE).optional(),
      role: text().min(1).max(50).optional(),
    }),
    output: okUnion({}, refusal(["not_found", "email_exists", "invalid_role", "owner_role_fixed"])),
    summary: "Change a company account",
    callers: MANAGER,
  }),
  adminRemoveCompanyAccount: proc({
    method: "POST",
    path: "/company-registry/accounts/remove",
    input: obj({ tin: tin(), memberId: text().min(1) }),
    output: okUnion({}, refusal(["not_found", "last_owner", "self"])),
    summary: "Remove an account from a company",
    callers: MANAGER,
  }),
  adminTransferCompanyOwnership: proc({
    method: "POST",
    path: "/company-registry/accounts/transfer-ownership",
    input: obj({ tin: tin(), memberId: text().min(1) }),
    output: okUnion({ demotedMemberIds: list(text()) }, refusal(["not_found", "already_owner"])),
    summary: "Make another member the owner",
    callers: MANAGER,
  }),
  listCompanyAccessRequests: proc({
    method: "GET",
    path: "/company-access-requests/list",
    input: obj({
      status: oneOf("pending", "resolved", "rejected", "all").optional(),
      page: pageNumber().optional(),
      pageSize: pageNumber().optional(),
    }),
    output: obj({
      data: list(
        obj({
          id: text(),
          registrationNumber: text(),
          contactName: text(),
          contactEmail: text(),
          status: text(),
          createdAt: text(),
          updatedAt: text(),
          tin: text().nullable(),
          companyName: text().nullable(),
          contactPhone: text().nullable(),
          message: text().nullable(),
          note: text().nullable(),
          resolvedAt: text().nullable(),
          hasOrganization: bool(),
        }),
      ),
      total: num(),
      pendingCount: num(),
    }),
    summary: "Access requests filed at registration",
    callers: ["manager access requests"],
  }),
  resolveCompanyAccessRequest: proc({
    method: "POST",
    path: "/company-access-requests/resolve",
    input: obj({ id: text(), status: oneOf("resolved", "rejected", "pending"), note: text().trim().max(2000).optional() }),
    output: okUnion({}, refusal(["not_found"])),
    summary: "Mark an access request handled",
    callers: ["manager access requests"],
  }),
} as const;

export const subscriptionsProcs = {
  getPlans: proc({ method: "GET", path: "/plans", output: list(SubscriptionPlan), summary: "All plans", callers: MANAGER }),
  getFeatures: proc({ method: "GET", path: "/features", output: list(PlanFeature), summary: "All features", callers: MANAGER }),
  getOrganizationFeatures: proc({
    method: "GET",
    path: "/organization/features",
    // Without an organisation: the session's active one.
    input: obj({ organizationId: text().optional() }),
    output: obj({
      organizationId: text(),
      planId: text(),
      planName: text(),
      features: list(obj({ id: text(), key: text(), name: text(), description: text(), enabled: bool(), source: text() })),
    }),
    summary: "Features enabled for an organisation",
    callers: [...MANAGER, "shell"],
  }),
  updateOrganizationSubscription: proc({
    method: "POST",
    path: "/organization/:organizationId/subscription",
    input: obj({ organizationId: text(), planId: text(), status: text().optional() }),
    output: obj({
      id: text(),
      organizationId: text(),
      planId: text(),
      status: text(),
      startDate: dateTimeText(),
      endDate: dateTimeText().nullable(),
    }),
    summary: "Change an organisation's plan",
    callers: [],
  }),
  toggleOrganizationFeature: proc({
    method: "POST",
    path: "/organization/:organizationId/feature/:featureId/toggle",
    input: obj({ organizationId: text(), featureId: text(), enabled: bool() }),
    output: obj({ organizationId: text(), featureId: text(), enabled: bool() }),
    summary: "Override one feature for an organisation",
    callers: MANAGER,
  }),
  checkFeature: proc({
    method: "GET",
    path: "/organization/:organizationId/feature/:featureKey/check",
    input: obj({ organizationId: text(), featureKey: text() }),
    output: obj({ enabled: bool(), source: text() }),
    summary: "Whether one feature is enabled",
    callers: [],
  }),
} as const;

export const menuProcs = {
  getMenuItems: proc({
    method: "GET",
    path: "/items",
    input: obj({ organizationId: text().optional() }),
    output: obj({ free: list(MenuEntry), subscription: list(MenuEntry) }),
    summary: "Navigation entries for the enabled features",
    callers: ["shell"],
  }),
} as const;

export const featuresProcs = {
  checkRouteAccess: proc({
    method: "GET",
    path: "/check-route-access",
    input: obj({ routePath: text() }),
    output: obj({ hasAccess: bool(), featureKey: text().optional(), reason: text().optional() }),
    summary: "Whether the caller may open an interface route",
    callers: ["shell"],
  }),
  getRouteFeatureMappings: proc({
    method: "GET",
    path: "/route-mappings",
    output: list(obj({ routePath: text(), featureKey: text(), isPrefix: bool() })),
    summary: "All route-to-feature mappings",
    callers: [],
  }),
  getOfflineAccessManifest: proc({
    method: "GET",
    path: "/offline-access-manifest",
    input: empty,
    output: obj({
      organizationId: text(),
      enabledFeatureKeys: list(text()),
      routeFeatures: list(obj({ path: text(), featureKey: text(), isPrefix: bool() })),
      permissions: list(text()),
      isElevated: bool(),
    }),
    summary: "Route access rules for offline use",
    callers: ["shell"],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type CompanyRegistryEntry = Infer<typeof CompanyRegistryEntry>;
export type CompanyAccount = Infer<typeof CompanyAccount>;
export type SubscriptionPlan = Infer<typeof SubscriptionPlan>;
export type PlanFeature = Infer<typeof PlanFeature>;
export type MenuEntry = Infer<typeof MenuEntry>;

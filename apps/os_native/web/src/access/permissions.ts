// The member's permissions as the interface mirrors them: the thirteen permissions with the
// access-control statements each grants, the built-in roles, the roles page's groups, the feature
// keys and the settings pages with what each needs. The back end decides; this only shapes screens.
export const PERMISSIONS = [
  "settings.manage",
  "members.manage",
  "events.manage",
  "venues.manage",
  "pricing.manage",
  "sales.create",
  "sales.void",
  "reservations.manage",
  "checkin.perform",
  "reports.view",
  "website.edit",
  "engagements.manage",
  "tasks.manage",
] as const;
export type Permission = (typeof PERMISSIONS)[number];

export type Statements = Readonly<Record<string, readonly string[]>>;

export const PERMISSION_STATEMENTS: Readonly<Record<Permission, Statements>> = {
  "settings.manage": { settings: ["manage"] },
  "members.manage": { member: ["create", "update", "delete"], invitation: ["create", "cancel"] },
  "events.manage": { event: ["manage"] },
  "venues.manage": { venue: ["manage"] },
  "pricing.manage": { pricing: ["manage"] },
  "sales.create": { sale: ["create"] },
  "sales.void": { sale: ["void"] },
  "reservations.manage": { reservation: ["manage"] },
  "checkin.perform": { checkin: ["perform"] },
  "reports.view": { report: ["view"] },
  "website.edit": { website: ["edit"] },
  "engagements.manage": { engagement: ["manage"] },
  "tasks.manage": { task: ["manage"] },
};

// The access-control vocabulary the sign-in client carries.
export const ACCESS_STATEMENTS: Statements = {
  organization: ["update", "delete"],
  member: ["create", "update", "delete"],
  invitation: ["create", "cancel"],
  team: ["create", "update", "delete"],
  ac: ["create", "read", "update", "delete"],
  settings: ["manage"],
  event: ["manage"],
  venue: ["manage"],
  pricing: ["manage"],
  sale: ["create", "void"],
  reservation: ["manage"],
  checkin: ["perform"],
  report: ["view"],
  website: ["edit"],
  engagement: ["manage"],
  task: ["manage"],
};

// Union of the permissions' statements, each action once, resources in first-seen order.
export function permissionsToStatements(permissions: readonly string[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const permission of permissions) {
    const statements = PERMISSION_STATEMENTS[permission as Permission];
    if (!statements) {
      continue;
    }
    for (const [resource, actions] of Object.entries(statements)) {
      const have = (out[resource] ??= []);
      for (const action of actions) {
        if (!have.includes(action)) {
          have.push(action);
        }
      }
    }
  }
  return out;
}

// Every permission, in the fixed order, all of whose statements are present.
export function statementsToPermissions(statements: Statements): Permission[] {
  return PERMISSIONS.filter((permission) =>
    Object.entries(PERMISSION_STATEMENTS[permission]).every(([resource, actions]) =>
      actions.every((action) => statements[resource]?.includes(action) ?? false),
    ),
  );
}

const ALL_PERMISSION_STATEMENTS = permissionsToStatements(PERMISSIONS);

export const ROLES: Readonly<Record<"owner" | "admin" | "member", Statements>> = {
  owner: {
    organization: ["update", "delete"],
    team: ["create", "update", "delete"],
    ac: ["create", "read", "update", "delete"],
    ...ALL_PERMISSION_STATEMENTS,
  },
  admin: {
    organization: ["update"],
    team: ["create", "update", "delete"],
    ac: ["create", "read", "update", "delete"],
    ...ALL_PERMISSION_STATEMENTS,
  },
  member: permissionsToStatements(["sales.create", "reservations.manage", "checkin.perform"]),
};

export const PERMISSION_GROUPS: readonly { key: string; permissions: readonly Permission[] }[] = [
  { key: "administration", permissions: ["settings.manage", "members.manage"] },
  { key: "eventsConfig", permissions: ["events.manage", "venues.manage", "pricing.manage"] },
  { key: "boxOffice", permissions: ["sales.create", "sales.void", "reservations.manage", "checkin.perform"] },
  { key: "reports", permissions: ["reports.view"] },
  { key: "website", permissions: ["website.edit"] },
  { key: "work", permissions: ["engagements.manage", "tasks.manage"] },
];

export const DEFAULT_MEMBER_PERMISSIONS: readonly Permission[] = ["sales.create", "reservations.manage", "checkin.perform"];

export const FEATURE_KEYS = ["platform", "efaktura", "invoice_fiscalization", "events", "ai"] as const;
export type FeatureKey = (typeof FEATURE_KEYS)[number];

export interface SettingsPage {
  path: string;
  key: string;
  icon: string;
  feature: FeatureKey;
  permission: Permission;
}

export const SETTINGS_PAGES: readonly SettingsPage[] = [
  { path: "/settings/organization", key: "organization", icon: "Building2", feature: "platform", permission: "settings.manage" },
  { path: "/settings/bank-accounts", key: "bankAccounts", icon: "Landmark", feature: "platform", permission: "settings.manage" },
  { path: "/settings/members", key: "members", icon: "Users", feature: "platform", permission: "members.manage" },
  { path: "/settings/roles", key: "roles", icon: "ShieldCheck", feature: "platform", permission: "members.manage" },
  { path: "/settings/ai", key: "ai", icon: "Sparkles", feature: "ai", permission: "settings.manage" },
  { path: "/settings/categories", key: "categories", icon: "Tags", feature: "platform", permission: "settings.manage" },
  { path: "/settings/efaktura", key: "efaktura", icon: "FileText", feature: "efaktura", permission: "settings.manage" },
  { path: "/settings/fiscalization", key: "fiscalization", icon: "Banknote", feature: "invoice_fiscalization", permission: "settings.manage" },
  { path: "/settings/events", key: "events", icon: "Ticket", feature: "events", permission: "settings.manage" },
  { path: "/settings/badi", key: "badi", icon: "Banknote", feature: "events", permission: "settings.manage" },
  { path: "/settings/storage", key: "storage", icon: "HardDrive", feature: "platform", permission: "settings.manage" },
  { path: "/settings/mailgun", key: "mailgun", icon: "Mail", feature: "platform", permission: "settings.manage" },
  { path: "/settings/online-payments", key: "onlinePayments", icon: "CreditCard", feature: "platform", permission: "settings.manage" },
  { path: "/settings/api-keys", key: "apiKeys", icon: "KeyRound", feature: "platform", permission: "settings.manage" },
];

export const EVENT_SETTINGS_TABS = ["sdk", "msu", "ticketPrint", "mapConfig"] as const;
export type EventSettingsTab = (typeof EVENT_SETTINGS_TABS)[number];

// Old settings paths and the page and tab they now live under.
export const MOVED_SETTINGS: Readonly<Record<string, { page: string; tab: EventSettingsTab }>> = {
  "/settings/sdk": { page: "/settings/events", tab: "sdk" },
  "/settings/msu": { page: "/settings/events", tab: "msu" },
  "/settings/event-ticket-print": { page: "/settings/events", tab: "ticketPrint" },
};

function trimSlashes(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

function pageFor(path: string): SettingsPage | undefined {
  let best: SettingsPage | undefined;
  for (const page of SETTINGS_PAGES) {
    if ((path === page.path || path.startsWith(`${page.path}/`)) && (!best || page.path.length > best.path.length)) {
      best = page;
    }
  }
  return best;
}

export function requiredPermission(path: string): Permission | undefined {
  const p = trimSlashes(path);
  if (p === "/settings") {
    return "settings.manage";
  }
  const page = pageFor(p);
  if (page) {
    return page.permission;
  }
  const moved = MOVED_SETTINGS[p];
  return moved ? pageFor(moved.page)?.permission : undefined;
}

export function can(permission: string, permissions: readonly string[], isElevated: boolean): boolean {
  return isElevated || permissions.includes(permission);
}

export interface VisibleSettingsPage {
  path: string;
  key: string;
  label: string;
  icon: string;
}

const KNOWN_ICONS = new Set(SETTINGS_PAGES.map((p) => p.icon));

export function visibleSettingsPages(
  enabledFeatures: readonly string[],
  permissions: readonly string[],
  isElevated: boolean,
  label: (key: string) => string,
): VisibleSettingsPage[] {
  return SETTINGS_PAGES.filter(
    (page) => can(page.permission, permissions, isElevated) && (page.feature === "platform" || enabledFeatures.includes(page.feature)),
  ).map((page) => ({
    path: page.path,
    key: page.key,
    label: label(`nav.${page.key}`),
    icon: KNOWN_ICONS.has(page.icon) ? page.icon : "Building2",
  }));
}

// The double's manager area: the company registry (rows in the "companyRegistry" set, keyed by TIN),
// APR lookups and adds (answers a test scripts per registration number, else found in the fixed
// register below), the monthly budget (not configured in the organisation kept for that), and the
// open-data import (a queued refresh finishes at the second status read after it).
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Seed } from "../seeds";
import type { Row, Store } from "../state";

export const REGISTRY_ROWS = "companyRegistry";
const OPEN_DATA = "openData";

export const MANAGER_ORGANISATION = "org-manager";
// Its APR lookups are not set up, so the APR tool stays hidden.
export const MANAGER_PLAIN_ORGANISATION = "org-manager-plain";

interface RegistryRow extends Row {
  tin: string;
  name: string | null;
  registrationName: string | null;
  companyRegistrationId: string | null;
  street: string | null;
  city: string | null;
  postalCode: string | null;
  country: string | null;
  email: string | null;
  bankAccount: string | null;
  source: string;
  status: string | null;
  legalForm: string | null;
  registerCode: string | null;
  foundedAt: string | null;
  aprSyncedAt: string | null;
  aprGroups: Record<string, Record<string, string>> | null;
  organizationId: string | null;
  currentPlanId: string | null;
  currentPlanName: string | null;
  updatedAt: string;
}

const TEXTS = ["name", "registrationName", "companyRegistrationId", "street", "city", "postalCode", "country", "email", "bankAccount"] as const;

function blank(tin: string, at: string): RegistryRow {
  return {
    id: tin,
    tin,
    name: null,
    registrationName: null,
    companyRegistrationId: null,
    street: null,
    city: null,
    postalCode: null,
    country: null,
    email: null,
    bankAccount: null,
    source: "manual",
    status: null,
    legalForm: null,
    registerCode: null,
    foundedAt: null,
    aprSyncedAt: null,
    aprGroups: null,
    organizationId: null,
    currentPlanId: null,
    currentPlanName: null,
    updatedAt: at,
  };
}

// What APR knows, by matični broj.
const APR: readonly Partial<RegistryRow>[] = [
  { companyRegistrationId: "21555001", tin: "111555001", name: "Sever Trgovina d.o.o.", registrationName: "Sever Trgovina društvo sa ograničenom odgovornošću Subotica", city: "Subotica", street: "Korzo 1", postalCode: "24000", email: "office@sever.rs", status: "Aktivno", legalForm: "DOO", registerCode: "1", foundedAt: "2011-04-12" },
  { companyRegistrationId: "21555002", tin: "111555002", name: "Jug Gradnja d.o.o.", city: "Niš", status: "Aktivno", legalForm: "DOO", registerCode: "1", email: null },
];

function rowsOf(store: Store) {
  return store.collection<RegistryRow>(REGISTRY_ROWS);
}

function stored(ctx: HandlerContext, tin: string): RegistryRow | undefined {
  const row = rowsOf(ctx.store).get(tin);
  return row ? { ...blank(tin, row.updatedAt ?? ctx.clock.now().toISOString()), ...row } : undefined;
}

function fromApr(ctx: HandlerContext, number: string): RegistryRow | null {
  const known = APR.find((a) => a.companyRegistrationId === number);
  if (!known?.tin) return null;
  const at = ctx.clock.now().toISOString();
  const row: RegistryRow = { ...blank(known.tin, at), ...(stored(ctx, known.tin) ?? {}), ...known, source: "apr", aprSyncedAt: at, updatedAt: at, aprGroups: { "1": { naziv: known.name ?? "" }, "2": { mesto: known.city ?? "" } } } as RegistryRow;
  rowsOf(ctx.store).set(row.tin, row);
  return row;
}

function entryOf(row: RegistryRow) {
  const { id: _id, currentPlanId: _p, currentPlanName: _n, ...entry } = row;
  return { ...entry, statusCode: null, legalFormCode: null };
}

function compare(a: unknown, b: unknown): number {
  return String(a ?? "").localeCompare(String(b ?? ""));
}

export const managerHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    listCompanyRegistry: (input, ctx) => {
      const search = (input.search ?? "").toLowerCase();
      const key = (input.sortBy ?? "updatedAt") as keyof RegistryRow;
      const sign = input.sortOrder === "asc" ? 1 : -1;
      const all = [...rowsOf(ctx.store).keys()]
        .map((tin) => stored(ctx, tin)!)
        .filter((r) => search === "" || r.tin.includes(search) || (r.name ?? "").toLowerCase().includes(search))
        .sort((a, b) => sign * compare(a[key], b[key]));
      const page = input.page ?? 1;
      const size = input.pageSize ?? 20;
      const data = all.slice((page - 1) * size, page * size).map(({ aprGroups: _g, registerCode: _r, foundedAt: _f, ...row }) => row);
      return { data, total: all.length, page, pageSize: size };
    },
    getCompanyRegistryEntry: (input, ctx) => {
      const row = stored(ctx, input.tin);
      return row ? { ok: true as const, company: entryOf(row) } : { ok: false as const, reason: "not_found" as const };
    },
    upsertCompanyRegistry: (input, ctx) => {
      const at = ctx.clock.now().toISOString();
      const row = { ...blank(input.tin, at), ...(stored(ctx, input.tin) ?? {}), updatedAt: at } as RegistryRow;
      for (const key of TEXTS) {
        if (input[key] !== undefined) row[key] = input[key] ?? null;
      }
      rowsOf(ctx.store).set(row.tin, row);
      return { success: true as const };
    },
    deleteCompanyRegistry: (input, ctx) => {
      rowsOf(ctx.store).delete(input.tin);
      return { success: true as const };
    },
    getAprLookupBudget: (_input, ctx) => {
      const scripted = ctx.directory.scriptedFor("organizations.getAprLookupBudget", { companyId: ctx.organisation?.id });
      if (scripted?.answer) return scripted.answer as never;
      const used = ctx.store.collection("aprLookups").size;
      const configured = ctx.organisation?.id !== MANAGER_PLAIN_ORGANISATION;
      return {
        configured,
        limit: configured ? 50 : 0,
        used,
        remaining: configured ? Math.max(0, 50 - used) : 0,
        exhausted: configured && used >= 50,
        billingMonth: ctx.clock.now().toISOString().slice(0, 7),
        changeSync: configured ? { ranAt: "2026-12-27T03:00:00.000Z", windowFrom: "2026-12-26", windowTo: "2026-12-27", status: "ok", changed: 3, matched: 12, refreshed: 3, failed: 0, error: null } : null,
      };
    },
    lookupCompanyFromApr: (input, ctx) => {
      const scripted = ctx.directory.scriptedFor("organizations.lookupCompanyFromApr", input);
      if (scripted?.answer) return scripted.answer as never;
      const known = APR.find((a) => a.companyRegistrationId === input.registrationNumber);
      const existing = known?.tin ? stored(ctx, known.tin) : undefined;
      if (existing?.aprSyncedAt && !input.forceRefresh) {
        return { ok: true, fromRegistry: true, stale: false, syncedAt: existing.aprSyncedAt, company: { tin: existing.tin, registrationNumber: existing.companyRegistrationId, name: existing.name, status: existing.status, legalForm: existing.legalForm, email: existing.email, street: existing.street, city: existing.city } };
      }
      const row = fromApr(ctx, input.registrationNumber);
      if (!row) return { ok: false, reason: "not_found", message: "" };
      ctx.store.collection("aprLookups").set(ctx.store.newId("apr"), { id: "" });
      return { ok: true, billed: true, fromRegistry: false, syncedAt: row.aprSyncedAt, company: { tin: row.tin, registrationNumber: row.companyRegistrationId, name: row.name, status: row.status, legalForm: row.legalForm, email: row.email, street: row.street, city: row.city } };
    },
    addCompanyFromApr: (input, ctx) => {
      const scripted = ctx.directory.scriptedFor("organizations.addCompanyFromApr", input);
      if (scripted?.answer) return scripted.answer as never;
      const known = APR.find((a) => a.companyRegistrationId === input.registrationNumber);
      if (!known) return { ok: false, reason: "not_found", message: "" };
      if (known.tin !== input.tin) return { ok: false, reason: "tin_mismatch", aprTin: known.tin ?? "" };
      const row = fromApr(ctx, input.registrationNumber)!;
      return { ok: true, billed: true, fromRegistry: false, company: entryOf(row) };
    },
    importCompanyRegistry: (input, ctx) => {
      const at = ctx.clock.now().toISOString();
      for (const item of input.items) {
        rowsOf(ctx.store).set(item.tin, { ...blank(item.tin, at), ...(stored(ctx, item.tin) ?? {}), ...item, id: item.tin, source: "csv", updatedAt: at } as RegistryRow);
      }
      return { imported: input.items.length };
    },
    getCompanyOpenDataStatus: (_input, ctx) => {
      const state = ctx.store.collection<Row & { reads: number; queued: boolean; ranAt: string }>(OPEN_DATA);
      const now = state.get("state") ?? { id: "state", reads: 0, queued: false, ranAt: "2026-12-27T02:00:00.000Z" };
      if (now.queued) {
        now.reads += 1;
        if (now.reads >= 2) {
          now.queued = false;
          now.ranAt = ctx.clock.now().toISOString();
        }
      }
      state.set("state", now);
      return {
        companies: 1250,
        companiesWithTin: 1190,
        aprSnapshotDate: "2026-12-01",
        lastRun: { ranAt: now.ranAt, status: "ok", trigger: now.reads > 0 ? "manual" : "schedule", error: null },
        lastImport: { ranAt: now.ranAt, aprSnapshotDate: "2026-12-01", added: 4, removed: 1, changed: 9 },
      };
    },
    refreshCompanyOpenData: (_input, ctx) => {
      const state = ctx.store.collection<Row & { reads: number; queued: boolean; ranAt: string }>(OPEN_DATA);
      const now = state.get("state") ?? { id: "state", reads: 0, queued: false, ranAt: "2026-12-27T02:00:00.000Z" };
      state.set("state", { ...now, queued: true, reads: 0 });
      return { queued: true };
    },
  },
};

// The manager organisation's registry: a synced row with raw groups, a CSV row and a manual one.
export function withManagerRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId !== MANAGER_ORGANISATION && organisationId !== MANAGER_PLAIN_ORGANISATION) return;
      const rows = rowsOf(store);
      const put = (row: Partial<RegistryRow> & { tin: string; updatedAt: string }) => rows.set(row.tin, { ...blank(row.tin, row.updatedAt), ...row });
      put({ tin: "100200300", name: "Prva Firma d.o.o.", city: "Beograd", source: "apr", status: "Aktivno", legalForm: "DOO", companyRegistrationId: "20100200", registerCode: "1", aprSyncedAt: "2026-11-03T09:15:00.000Z", updatedAt: "2026-12-20T10:00:00.000Z", email: "prva@firma.rs", organizationId: "org-prva", currentPlanId: "plan-basic", currentPlanName: "Osnovni", aprGroups: { "10": { pib: "100200300" }, "2": { mesto: "Beograd" }, "1": { naziv: "Prva Firma" } } });
      put({ tin: "100200301", name: "Druga Firma d.o.o.", city: "Novi Sad", source: "csv", updatedAt: "2026-12-18T10:00:00.000Z" });
      put({ tin: "100200302", name: null, source: "manual", updatedAt: "2026-12-10T10:00:00.000Z" });
      store.collection(OVERRIDES).set("org-prva:feature-ai", { id: "org-prva:feature-ai", enabled: true });
      seedManagerAccounts(store);
    },
  };
}

// Plans, features and a company organisation's overrides (kept in the manager's store by
// organisation id); a failing toggle is a fault the test adds.
const FEATURE_KEYS: readonly [string, string][] = [
  ["pos", "Point of sale"],
  ["efaktura", "E-invoicing"],
  ["events", "Ticketing"],
  ["ai", "AI assistant"],
];
const PLANS = [
  { id: "plan-basic", name: "Osnovni", description: "Kasa i e-fakture", price: "1990.00", isActive: true, featureIds: ["feature-pos", "feature-efaktura"] },
  { id: "plan-full", name: "Kompletan", description: "Sve funkcije", price: "4990.00", isActive: true, featureIds: FEATURE_KEYS.map(([k]) => `feature-${k}`) },
];
const STAMP = "2026-01-01T00:00:00.000Z";
const features = () => FEATURE_KEYS.map(([key, name]) => ({ id: `feature-${key}`, key, name, description: `${name} screens`, createdAt: STAMP, updatedAt: STAMP }));

interface AccountRow extends Row {
  tin: string;
  userId: string;
  name: string;
  email: string;
  role: string;
  isOwner: boolean;
  emailVerified: boolean;
  createdAt: string;
  lastActiveAt: string | null;
}

interface AccessRow extends Row {
  registrationNumber: string;
  tin: string | null;
  companyName: string | null;
  contactName: string;
  contactEmail: string;
  contactPhone: string | null;
  message: string | null;
  status: string;
  note: string | null;
  resolvedAt: string | null;
  createdAt: string;
  updatedAt: string;
  hasOrganization: boolean;
}

const ACCOUNTS = "companyAccounts";
const OVERRIDES = "featureOverrides";
const ACCESS = "accessRequests";

const accountsOf = (ctx: HandlerContext, tin: string) => [...ctx.store.collection<AccountRow>(ACCOUNTS).values()].filter((a) => a.tin === tin);
const organisationOf = (ctx: HandlerContext, tin: string) => stored(ctx, tin)?.organizationId ?? null;
const publicAccount = ({ id, tin: _t, ...a }: AccountRow) => ({ memberId: id, ...a });

export const managerAccountHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  subscriptions: {
    getPlans: () => PLANS.map((p) => ({ ...p, createdAt: STAMP, updatedAt: STAMP })),
    getFeatures: () => features(),
  },
  organizations: {
    setCompanySubscriptionPlan: (input, ctx) => {
      const row = stored(ctx, input.tin);
      const plan = PLANS.find((p) => p.id === input.planId);
      if (!row || !plan) return ctx.fail("NOT_FOUND", "No such company or plan");
      const organizationId = row.organizationId ?? `org-${row.tin}`;
      rowsOf(ctx.store).set(row.tin, { ...row, organizationId, currentPlanId: plan.id, currentPlanName: plan.name });
      return { organizationId, planId: plan.id };
    },
    adminListCompanyAccounts: (input, ctx) => ({
      organizationId: organisationOf(ctx, input.tin),
      accounts: accountsOf(ctx, input.tin).map(publicAccount),
      customRoles: [{ role: "cashier", displayName: "Kasir" }],
    }),
    adminCreateCompanyAccount: (input, ctx) => {
      const all = [...ctx.store.collection<AccountRow>(ACCOUNTS).values()];
      if (all.some((a) => a.email.toLowerCase() === input.email.toLowerCase())) return { ok: false, reason: "email_exists" };
      const others = accountsOf(ctx, input.tin);
      const role = others.length === 0 ? "owner" : input.role ?? "member";
      if (!["owner", "member", "admin", "cashier"].includes(role)) return { ok: false, reason: "invalid_role" };
      const row = stored(ctx, input.tin) ?? blank(input.tin, ctx.clock.now().toISOString());
      const organizationId = row.organizationId ?? `org-${input.tin}`;
      rowsOf(ctx.store).set(input.tin, { ...row, organizationId });
      const id = ctx.store.newId("member");
      ctx.store.collection<AccountRow>(ACCOUNTS).set(id, { id, tin: input.tin, userId: `user-${id}`, name: input.name.trim(), email: input.email, role, isOwner: others.length === 0, emailVerified: input.markVerified ?? false, createdAt: ctx.clock.now().toISOString(), lastActiveAt: null });
      return { ok: true, organizationId, userId: `user-${id}` };
    },
    adminUpdateCompanyAccount: (input, ctx) => {
      const accounts = ctx.store.collection<AccountRow>(ACCOUNTS);
      const row = accounts.get(input.memberId);
      if (!row || row.tin !== input.tin) return { ok: false, reason: "not_found" };
      if (input.role !== undefined && row.isOwner) return { ok: false, reason: "owner_role_fixed" };
      if (input.role !== undefined && !["member", "admin", "cashier"].includes(input.role)) return { ok: false, reason: "invalid_role" };
      if (input.email && [...accounts.values()].some((a) => a.id !== row.id && a.email.toLowerCase() === input.email!.toLowerCase())) return { ok: false, reason: "email_exists" };
      accounts.set(row.id, { ...row, ...(input.name ? { name: input.name.trim() } : {}), ...(input.email ? { email: input.email } : {}), ...(input.role ? { role: input.role } : {}) });
      return { ok: true };
    },
    adminRemoveCompanyAccount: (input, ctx) => {
      const accounts = ctx.store.collection<AccountRow>(ACCOUNTS);
      const row = accounts.get(input.memberId);
      if (!row || row.tin !== input.tin) return { ok: false, reason: "not_found" };
      if (row.userId === ctx.user?.id) return { ok: false, reason: "self" };
      const others = accountsOf(ctx, input.tin).filter((a) => a.id !== row.id);
      if (row.isOwner && others.length > 0 && !others.some((a) => a.isOwner)) return { ok: false, reason: "last_owner" };
      accounts.delete(row.id);
      return { ok: true };
    },
    adminTransferCompanyOwnership: (input, ctx) => {
      const accounts = ctx.store.collection<AccountRow>(ACCOUNTS);
      const row = accounts.get(input.memberId);
      if (!row || row.tin !== input.tin) return { ok: false, reason: "not_found" };
      if (row.isOwner) return { ok: false, reason: "already_owner" };
      const demoted = accountsOf(ctx, input.tin).filter((a) => a.isOwner);
      for (const d of demoted) accounts.set(d.id, { ...d, isOwner: false, role: "admin" });
      accounts.set(row.id, { ...row, isOwner: true, role: "owner" });
      return { ok: true, demotedMemberIds: demoted.map((d) => d.id) };
    },
    listCompanyAccessRequests: (input, ctx) => {
      const all = [...ctx.store.collection<AccessRow>(ACCESS).values()].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
      const status = input.status ?? "pending";
      const shown = status === "all" ? all : all.filter((r) => r.status === status);
      const page = input.page ?? 1;
      const size = input.pageSize ?? 50;
      return { data: shown.slice((page - 1) * size, page * size).map((r) => ({ ...r, hasOrganization: r.tin ? organisationOf(ctx, r.tin) !== null : false })), total: shown.length, pendingCount: all.filter((r) => r.status === "pending").length };
    },
    resolveCompanyAccessRequest: (input, ctx) => {
      const requests = ctx.store.collection<AccessRow>(ACCESS);
      const row = requests.get(input.id);
      if (!row) return { ok: false, reason: "not_found" };
      const at = ctx.clock.now().toISOString();
      requests.set(row.id, { ...row, status: input.status, resolvedAt: input.status === "pending" ? null : at, updatedAt: at, ...(input.note !== undefined ? { note: input.note } : {}) });
      return { ok: true };
    },
  },
};

// A company organisation's features: the plan's, changed by its overrides; the caller's own
// organisation (no id given) as the session's handler answers it.
export function companyFeatures(own: ((input: never, ctx: HandlerContext) => unknown) | undefined) {
  return (input: { organizationId?: string | undefined }, ctx: HandlerContext) => {
    const row = input.organizationId ? [...rowsOf(ctx.store).values()].find((r) => r.organizationId === input.organizationId) : undefined;
    if (!row) return own?.(input as never, ctx);
    const plan = PLANS.find((p) => p.id === row.currentPlanId);
    const overrides = ctx.store.collection<Row & { enabled: boolean }>(OVERRIDES);
    return {
      organizationId: input.organizationId!,
      planId: plan?.id ?? "",
      planName: plan?.name ?? "",
      features: features().map((f) => {
        const override = overrides.get(`${input.organizationId}:${f.id}`);
        return { id: f.id, key: f.key, name: f.name, description: f.description, enabled: override ? override.enabled : Boolean(plan?.featureIds.includes(f.id)), source: override ? "override" : "plan" };
      }),
    };
  };
}

export function toggleCompanyFeature(input: { organizationId: string; featureId: string; enabled: boolean }, ctx: HandlerContext) {
  ctx.store.collection(OVERRIDES).set(`${input.organizationId}:${input.featureId}`, { id: `${input.organizationId}:${input.featureId}`, enabled: input.enabled });
  return input;
}

export function seedManagerAccounts(store: Store): void {
  const accounts = store.collection<AccountRow>(ACCOUNTS);
  const put = (a: { id: string; name: string; email: string; role: string; isOwner: boolean; emailVerified: boolean; lastActiveAt: string | null }) =>
    accounts.set(a.id, { ...a, tin: "100200300", userId: `user-${a.id}`, createdAt: STAMP });
  put({ id: "member-owner", name: "Vera Vlasnica", email: "vera@prva.rs", role: "owner", isOwner: true, emailVerified: true, lastActiveAt: null });
  put({ id: "member-admin", name: "Luka Admin", email: "luka@prva.rs", role: "admin", isOwner: false, emailVerified: false, lastActiveAt: null });
  put({ id: "member-cashier", name: "Kasa", email: "kasa@prva.rs", role: "cashier", isOwner: false, emailVerified: true, lastActiveAt: null });
  const requests = store.collection<AccessRow>(ACCESS);
  const req = (r: Partial<AccessRow> & { id: string; registrationNumber: string; contactName: string; contactEmail: string; createdAt: string }) =>
    requests.set(r.id, { tin: null, companyName: null, contactPhone: null, message: null, status: "pending", note: null, resolvedAt: null, updatedAt: r.createdAt, hasOrganization: false, ...r });
  req({ id: "req-with-tin", registrationNumber: "20100201", tin: "100200301", companyName: "Druga Firma d.o.o.", contactName: "Dragana Druga", contactEmail: "dragana@druga.rs", contactPhone: "+381 21 555 010", message: "Nemamo e-poštu u APR-u.\nMolim nalog.", createdAt: "2026-12-22T08:30:00.000Z" });
  req({ id: "req-no-tin", registrationNumber: "20100299", contactName: "Bojan Bezpib", contactEmail: "bojan@example.rs", createdAt: "2026-12-21T08:30:00.000Z" });
  req({ id: "req-resolved", registrationNumber: "20100300", tin: "100200300", companyName: "Prva Firma d.o.o.", contactName: "Vera Vlasnica", contactEmail: "vera@prva.rs", status: "resolved", note: "Nalog napravljen.", resolvedAt: "2026-12-01T10:00:00.000Z", createdAt: "2026-11-30T08:30:00.000Z" });
}

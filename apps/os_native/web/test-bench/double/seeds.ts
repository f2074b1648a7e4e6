// The double's fixtures. "test" serves the tests, "demo" the run command; each screen's work adds the
// records its handlers read, in setup().
import type { Store } from "./state";
import { withFiscalRows } from "./handlers/fiscal";
import { withSyncRows } from "./sync";

export type Role = "owner" | "admin" | "member";

export interface SeedUser {
  id: string;
  name: string;
  email: string;
  // The bearer token the double accepts for this user.
  token: string;
  role: Role;
  // The active organisation the user starts with; null for an account of no company.
  organisationId: string | null;
  // Further organisations the user is a member of.
  memberOf?: readonly { organisationId: string; role: Role }[];
}

export interface SeedInvitation {
  id: string;
  organisationId: string;
  email: string;
  role: Role;
}

export interface SeedOrganisation {
  id: string;
  name: string;
  // Tax identification number (PIB), nine digits.
  pib: string;
  features: readonly string[];
}

export interface Seed {
  name: string;
  organisations: readonly SeedOrganisation[];
  users: readonly SeedUser[];
  invitations?: readonly SeedInvitation[];
  // The sign-in the run command prints (demo only).
  signIn?: { email: string; password: string };
  // Records put into each organisation's store when the seed is loaded.
  setup?: (organisationId: string, store: Store) => void;
}

const FEATURES = ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] as const;

const organisation: SeedOrganisation = { id: "org-test", name: "Test d.o.o.", pib: "101234569", features: FEATURES };

const users: SeedUser[] = [
  { id: "user-owner", name: "Olivera Vlasnik", email: "owner@test.torvik.local", token: "test-owner-token", role: "owner", organisationId: organisation.id },
  { id: "user-admin", name: "Aleksa Admin", email: "admin@test.torvik.local", token: "test-admin-token", role: "admin", organisationId: organisation.id },
  { id: "user-member", name: "Milan Član", email: "member@test.torvik.local", token: "test-member-token", role: "member", organisationId: organisation.id },
];

// The password of every user of a seed without its own sign-in.
export const TEST_PASSWORD = "torvik-test";

// An organisation whose plan has ticketing only.
const eventsOrganisation: SeedOrganisation = { id: "org-events", name: "Dvorana Srbija d.o.o.", pib: "109876543", features: ["platform", "events"] };

// The fiscalization page's tests change its device settings without touching the test organisation's.
const fiscalOrganisation: SeedOrganisation = { id: "org-fiscal", name: "Kasa Fiskal d.o.o.", pib: "105555508", features: FEATURES };

// Users of the shell's and the sign-up pages' tests, each a test's own: one in two organisations, two
// of no company, and invitations to the test organisation.
const testUsers: SeedUser[] = [
  ...users,
  {
    id: "user-multi",
    name: "Marija Dvojić",
    email: "multi@test.torvik.local",
    token: "test-multi-token",
    role: "owner",
    organisationId: organisation.id,
    memberOf: [{ organisationId: eventsOrganisation.id, role: "admin" }],
  },
  { id: "user-shell", name: "Stefan Školjka", email: "shell@test.torvik.local", token: "test-shell-token", role: "owner", organisationId: organisation.id },
  { id: "user-till", name: "Tamara Kasa", email: "till@test.torvik.local", token: "test-till-token", role: "owner", organisationId: organisation.id },
  { id: "user-nocompany", name: "Nikola Bezfirme", email: "nocompany@test.torvik.local", token: "test-nocompany-token", role: "owner", organisationId: null },
  { id: "user-invitee", name: "Ivana Pozvana", email: "invitee@test.torvik.local", token: "test-invitee-token", role: "member", organisationId: null },
  { id: "user-fiscal", name: "Filip Fiskal", email: "fiscal@test.torvik.local", token: "test-fiscal-token", role: "owner", organisationId: fiscalOrganisation.id },
];

export const testSeed: Seed = {
  name: "test",
  organisations: [organisation, eventsOrganisation, fiscalOrganisation],
  users: testUsers,
  invitations: [
    { id: "inv-signed-in", organisationId: organisation.id, email: "invitee@test.torvik.local", role: "member" },
    { id: "inv-signed-out", organisationId: organisation.id, email: "nova.pozvana@test.torvik.local", role: "member" },
  ],
};

// The demo sign-in can be changed for a run through TORVIK_DEMO_PASSWORD.
export const demoSeed: Seed = {
  name: "demo",
  organisations: [organisation],
  users,
  signIn: { email: "owner@test.torvik.local", password: process.env.TORVIK_DEMO_PASSWORD ?? "torvik-demo" },
};

export const SEEDS: Readonly<Record<string, Seed>> = { test: withFiscalRows(withSyncRows(testSeed)), demo: withFiscalRows(withSyncRows(demoSeed)) };

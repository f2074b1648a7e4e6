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
  organisationId: string;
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

export const testSeed: Seed = { name: "test", organisations: [organisation], users };

// The demo sign-in can be changed for a run through TORVIK_DEMO_PASSWORD.
export const demoSeed: Seed = {
  name: "demo",
  organisations: [organisation],
  users,
  signIn: { email: "owner@test.torvik.local", password: process.env.TORVIK_DEMO_PASSWORD ?? "torvik-demo" },
};

export const SEEDS: Readonly<Record<string, Seed>> = { test: withFiscalRows(withSyncRows(testSeed)), demo: withFiscalRows(withSyncRows(demoSeed)) };

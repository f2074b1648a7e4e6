import { describe, expect, it } from "vitest";

import type { Session } from "./authClient";
import { effectiveSession, isPublicRoute, rootDecision, type RootInputs } from "./rootDecision";

const base: RootInputs = {
  pathname: "/pos/invoices",
  pending: false,
  hasUser: true,
  appLockConfigured: false,
  appLockUnlocked: false,
  offlineGrace: false,
  organizationCount: 1,
  signingOut: false,
  doorModeConfigured: false,
  transient: false,
};

describe("the root decision", () => {
  it.each<[string, Partial<RootInputs>, string, string]>([
    ["pending without a user", { pending: true, hasUser: false }, "loading", "none"],
    ["pending with a remembered user", { pending: true }, "shell", "none"],
    ["the sign-in page", { pathname: "/login", hasUser: false }, "public", "none"],
    ["the English registration page of an invitation", { pathname: "/en/register/abc", hasUser: false }, "public", "none"],
    ["an invitation while signed in, lock on", { pathname: "/accept-invitation/x", appLockConfigured: true }, "public", "none"],
    ["the app lock not yet unlocked", { appLockConfigured: true }, "lock", "none"],
    ["the app lock after a reload, the token still sealed", { appLockConfigured: true, hasUser: false }, "lock", "none"],
    ["the app lock unlocked", { appLockConfigured: true, appLockUnlocked: true }, "shell", "none"],
    ["no user, no grace, signed out by 401/403", { hasUser: false }, "redirecting", "serverGoneButGrace"],
    ["no user, no grace, a transient error", { hasUser: false, transient: true }, "redirecting", "hasOfflineGrace"],
    ["no user under grace", { hasUser: false, offlineGrace: true }, "shell", "serverGoneButGrace"],
    ["no user under grace, door mode on", { hasUser: false, offlineGrace: true, doorModeConfigured: true }, "kiosk", "serverGoneButGrace"],
    ["no user while signing out", { hasUser: false, signingOut: true }, "redirecting", "none"],
    ["a user without organisations", { organizationCount: 0 }, "claim", "none"],
    ["a user without organisations while signing out", { organizationCount: 0, signingOut: true }, "shell", "none"],
    ["a user whose organisations are loading", { organizationCount: undefined }, "shell", "none"],
    ["door mode", { doorModeConfigured: true }, "kiosk", "none"],
    ["claim comes before door mode", { organizationCount: 0, doorModeConfigured: true }, "claim", "none"],
    ["the lock comes before the claim", { organizationCount: 0, appLockConfigured: true }, "lock", "none"],
    ["otherwise", {}, "shell", "none"],
  ])("%s", (_name, change, view, graceCheck) => {
    expect(rootDecision({ ...base, ...change })).toEqual({ view, graceCheck });
  });

  const user: Session = { user: { id: "u1", name: "A", email: null, image: null }, session: { activeOrganizationId: "o1" } };
  const empty: Session = { user: null, session: null };

  it.each<[string, { status?: number; message?: string } | null, Session | null, boolean, Session | null, boolean]>([
    // name, error, data, pending, effective, transient
    ["a session with a user", null, user, false, user, false],
    ["a network failure keeps the last session", { message: "Failed to fetch" }, null, false, user, true],
    ["a 500 keeps the last session", { status: 500 }, null, false, user, true],
    ["a 401 is signed out", { status: 401 }, null, false, null, false],
    ["a 403 is signed out", { status: 403 }, null, false, null, false],
    ["an empty session is signed out", null, empty, false, null, false],
  ])("%s", (_name, error, data, pending, effective, transient) => {
    const got = effectiveSession({ data, error, pending }, user);
    expect(got.session).toEqual(effective);
    expect(got.transient).toBe(transient);
  });

  it("forgets the remembered session only when an empty answer is settled", () => {
    const user: Session = { user: { id: "u1", name: null, email: null, image: null }, session: null };
    expect(effectiveSession({ data: undefined, error: null, pending: true }, user).remembered).toBe(user);
    expect(effectiveSession({ data: { user: null, session: null }, error: null, pending: false }, user).remembered).toBeNull();
  });

  it.each([
    ["/login", true],
    ["/en/login", true],
    ["/register", true],
    ["/register/abc", true],
    ["/registered", false],
    ["/accept-invitation/x", true],
    ["/accept-invitation", false],
    ["/", false],
  ])("public route %s: %s", (path, expected) => {
    expect(isPublicRoute(path)).toBe(expected);
  });
});

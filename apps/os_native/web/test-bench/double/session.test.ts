// The double's sign-in service and the handlers the shell's start calls, through the real sign-in
// client and contract client over loopback.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { createClient, apiBaseUrl } from "../../src/contract/client";
import { AuthClient } from "../../src/session/authClient";
import { SessionToken } from "../../src/session/token";
import { programContract, programDouble } from "./program";
import { TEST_PASSWORD } from "./seeds";

const double = programDouble("test");
let origin = "";

beforeAll(async () => {
  origin = await double.listen(0);
});
afterAll(() => double.close());

function setup() {
  const stored = new Map<string, string>();
  const token = new SessionToken(() => ({
    get: async (k) => stored.get(k) ?? null,
    set: async (k, v) => void stored.set(k, v),
    remove: async (k) => void stored.delete(k),
  }));
  const auth = new AuthClient({ baseUrl: `${apiBaseUrl(origin)}/auth`, token });
  const api = createClient(programContract, { baseUrl: apiBaseUrl(origin), getToken: () => token.getToken(), getLocale: () => "sr" });
  return { stored, token, auth, api: api as unknown as Record<string, Record<string, (input: unknown) => Promise<unknown>>> };
}

describe("the double's sign-in service", () => {
  it("signs in with set-auth-token, reads the session, signs out, and then answers 401", async () => {
    const s = setup();
    const wrong = await s.auth.signInEmail({ email: "member@test.torvik.local", password: "nope" });
    expect(wrong.error?.status).toBe(401);
    const got = await s.auth.signInEmail({ email: "member@test.torvik.local", password: TEST_PASSWORD });
    expect(got.error).toBeNull();
    expect(s.stored.get("torvik.auth.token")).toBe("test-member-token");
    const session = await s.auth.getSession();
    expect(session.data).toEqual({
      user: { id: "user-member", name: "Milan Član", email: "member@test.torvik.local", image: null },
      session: { activeOrganizationId: "org-test" },
    });
    expect((await s.auth.signOut()).error).toBeNull();
    expect((await s.auth.getSession()).error?.status).toBe(401);
    expect(s.stored.size).toBe(0);
    double.reset();
  });

  it("without a token the session is empty; an unknown token is refused and removed", async () => {
    const s = setup();
    expect(await s.auth.getSession()).toEqual({ data: null, error: null });
    await s.token.setToken("forged");
    expect((await s.auth.getSession()).error?.status).toBe(401);
    expect(await s.token.getToken()).toBeNull();
  });

  it.each([
    ["member@test.torvik.local", "/settings/business-partners", { hasAccess: true, featureKey: "pos" }],
    ["member@test.torvik.local", "/settings/storage", { hasAccess: false, reason: "missing_permission" }],
    ["owner@test.torvik.local", "/settings/storage", { hasAccess: true }],
    ["owner@test.torvik.local", "/manager/access-requests", { hasAccess: true, featureKey: "manager" }],
  ])("checkRouteAccess for %s on %s", async (email, routePath, expected) => {
    const s = setup();
    await s.auth.signInEmail({ email, password: TEST_PASSWORD });
    expect(await s.api.features!.checkRouteAccess!({ routePath })).toEqual(expected);
  });

  it("the start's procedures answer: the plan's seven features, the membership and an unconfigured device", async () => {
    const s = setup();
    await s.auth.signInEmail({ email: "admin@test.torvik.local", password: TEST_PASSWORD });
    const features = (await s.api.subscriptions!.getOrganizationFeatures!({})) as { features: { key: string }[] };
    expect(features.features.map((f) => f.key)).toEqual(["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"]);
    expect(await s.api.organizations!.getMyMembershipRole!({})).toMatchObject({ role: "admin", isElevated: true });
    expect(await s.api.pos!.getSdcStatus!(undefined)).toMatchObject({ reachable: false, error: { code: "not_configured" } });
    expect(await s.api.organizations!.listMy!({})).toHaveLength(1);
  });
});

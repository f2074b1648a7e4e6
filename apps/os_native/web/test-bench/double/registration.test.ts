// The double's sign-up, claim and invitation world through the real sign-in and contract clients.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { apiBaseUrl, createClient } from "../../src/contract/client";
import { AuthClient } from "../../src/session/authClient";
import { SessionToken } from "../../src/session/token";
import { CLAIM_CODE } from "./directory";
import { programContract, programDouble } from "./program";
import { TEST_PASSWORD } from "./seeds";

const double = programDouble("test");
let origin = "";

beforeAll(async () => {
  origin = await double.listen(0);
});
afterAll(() => double.close());

type Api = Record<string, Record<string, (input?: unknown) => Promise<Record<string, unknown>>>>;

function setup() {
  const stored = new Map<string, string>();
  const token = new SessionToken(() => ({
    get: async (k) => stored.get(k) ?? null,
    set: async (k, v) => void stored.set(k, v),
    remove: async (k) => void stored.delete(k),
  }));
  const auth = new AuthClient({ baseUrl: `${apiBaseUrl(origin)}/auth`, token });
  const api = createClient(programContract, { baseUrl: apiBaseUrl(origin), getToken: () => token.getToken(), getLocale: () => "sr" }) as unknown as Api;
  return { auth, api: api.organizations!, menu: api.menu! };
}

describe("the double's registration", () => {
  it("number → code → pending registration → sign-up gives an account that owns the company", async () => {
    const { auth, api, menu } = setup();
    const found = await api.validateCompanyByRegistrationNumber!({ registrationNumber: "21000001" });
    expect(found).toMatchObject({ ok: true, claimEmailAvailable: true, claimMaskedEmail: expect.stringMatching(/^k\*+@firma\.test$/), details: { companyId: "121000001" } });
    expect(await api.storePendingRegistration!({ companyId: "121000001", claimCode: CLAIM_CODE })).toEqual({ ok: false, reason: "claim_required" });
    expect(await api.requestCompanyClaim!({ companyId: "121000001" })).toMatchObject({ ok: true });
    expect(await api.storePendingRegistration!({ companyId: "121000001", claimCode: "111111" })).toEqual({ ok: false, reason: "invalid_code" });
    const stored = await api.storePendingRegistration!({ companyId: "121000001", claimCode: CLAIM_CODE });
    expect(stored).toEqual({ ok: true, email: "kancelarija.21000001@firma.test" });
    const signed = await auth.signUpEmail({ name: "Firma 21000001 d.o.o.", email: "kancelarija.21000001@firma.test", password: "lozinka-123" });
    expect(signed.error).toBeNull();
    const session = await auth.getSession();
    expect(session.data?.session?.activeOrganizationId).toBe("org-121000001");
    expect(await api.listMy!({})).toEqual([expect.objectContaining({ id: "org-121000001", companyId: "121000001" })]);
    expect(((await menu.getMenuItems!({})) as { subscription: { title: string }[] }).subscription.map((e) => e.title)).toEqual(["POS", "Events"]);
  });

  it("a company without an e-mail, an unknown number, and a scripted refusal for one number only", async () => {
    const { api } = setup();
    expect(await api.validateCompanyByRegistrationNumber!({ registrationNumber: "31000001" })).toMatchObject({ ok: true, claimEmailAvailable: false });
    expect(await api.validateCompanyByRegistrationNumber!({ registrationNumber: "91000001" })).toEqual({ ok: false, reason: "not_found" });
    const control = await fetch(`${origin}/__double/outcomes`, {
      method: "POST",
      body: JSON.stringify({ proc: "organizations.validateCompanyByRegistrationNumber", key: "21000002", answer: { ok: false, reason: "inactive" }, times: 1 }),
    });
    expect(control.status).toBe(200);
    expect(await api.validateCompanyByRegistrationNumber!({ registrationNumber: "21000002" })).toEqual({ ok: false, reason: "inactive" });
    expect(await api.validateCompanyByRegistrationNumber!({ registrationNumber: "21000002" })).toMatchObject({ ok: true });
    expect(double.problems).toEqual([]);
  });

  it("an invitation is accepted once, by its recipient only; the account then belongs to the organisation", async () => {
    const { auth, api } = setup();
    await auth.signInEmail({ email: "nocompany@test.torvik.local", password: TEST_PASSWORD });
    expect((await auth.acceptInvitation({ invitationId: "inv-signed-out" })).error?.message).toBe("You are not the recipient of the invitation");
    const other = setup();
    await other.auth.signUpEmail({ name: "Nova Pozvana", email: "nova.pozvana@test.torvik.local", password: "lozinka-123" });
    expect(await other.api.listMy!({})).toEqual([]);
    expect((await other.auth.acceptInvitation({ invitationId: "inv-signed-out" })).error).toBeNull();
    expect((await other.auth.acceptInvitation({ invitationId: "inv-signed-out" })).error?.message).toBe("Invitation already accepted");
    expect(await other.api.listMy!({})).toEqual([expect.objectContaining({ id: "org-test" })]);
    expect(await api.listMy!({})).toEqual([]);
  });

  it("a user of two organisations switches between them; the menu follows the plan", async () => {
    const { auth, api, menu } = setup();
    await auth.signInEmail({ email: "multi@test.torvik.local", password: TEST_PASSWORD });
    expect((await api.listMy!({})).length).toBe(2);
    await api.setActiveOrganization!({ organizationId: "org-events" });
    expect((await auth.getSession()).data?.session?.activeOrganizationId).toBe("org-events");
    expect(((await menu.getMenuItems!({})) as { subscription: { title: string }[] }).subscription.map((e) => e.title)).toEqual(["Events"]);
  });
});

describe("the double's company claim", () => {
  it("a signed-in account of no company finds a PIB, gets a code and claims the company once", async () => {
    const { auth, api } = setup();
    await auth.signUpEmail({ name: "Bez Firme", email: "bez.firme@firma.test", password: "lozinka-123" });
    expect(await api.validateAndGetCompanyDetails!({ companyId: "123000001" })).toMatchObject({ ok: true, claimEmailAvailable: true, details: { name: "Firma 23000001 d.o.o." } });
    expect(await api.validateAndGetCompanyDetails!({ companyId: "999999999" })).toEqual({ ok: false, reason: "pib_not_confirmed" });
    expect(await api.claimCompanyForCurrentUser!({ companyId: "123000001", claimCode: CLAIM_CODE })).toEqual({ ok: false, reason: "claim_required" });
    await api.requestCompanyClaim!({ companyId: "123000001" });
    expect(await api.claimCompanyForCurrentUser!({ companyId: "123000001", claimCode: CLAIM_CODE })).toEqual({ ok: true, organizationId: "org-123000001", organizationName: "Firma 23000001 d.o.o." });
    expect(await api.claimCompanyForCurrentUser!({ companyId: "123000001", claimCode: CLAIM_CODE })).toEqual({ ok: false, reason: "already_member" });
    expect(double.problems).toEqual([]);
  });
});

// The double's organisation calls through the real sign-in client: the path and method rule, the
// refusal to delete a role still held, and account deletion's three outcomes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { apiBaseUrl, createClient } from "../../src/contract/client";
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

function clients(bearer: string) {
  const token = new SessionToken(() => ({ get: async () => bearer, set: async () => {}, remove: async () => {} }));
  const auth = new AuthClient({ baseUrl: `${apiBaseUrl(origin)}/auth`, token });
  const api = createClient(programContract, { baseUrl: apiBaseUrl(origin), getToken: () => bearer, getLocale: () => "en" }) as unknown as {
    user: { deleteAccount: (input: { password: string }) => Promise<unknown> };
  };
  return { auth, api };
}

describe("the double's organisation calls", () => {
  it("lists with GET and a query, and refuses to delete a role a member still holds", async () => {
    const { auth } = clients("test-members-token");
    const members = await auth.organization.listMembers({ organizationId: "org-members", limit: 100 });
    expect(members.data?.members.find((m) => m.userId === "user-members-shift")?.role).toBe("member, sef-smene");
    expect(double.calls("auth/organization/list-members").at(-1)).toMatchObject({ method: "GET", input: { organizationId: "org-members", limit: "100" } });
    const held = await auth.organization.deleteRole({ organizationId: "org-members", roleId: "role-sef-smene" });
    expect(held.error?.status).toBe(400);
    const free = await auth.organization.deleteRole({ organizationId: "org-members", roleId: "role-magacin" });
    expect(free.error).toBeNull();
    const roles = await auth.organization.listRoles({ organizationId: "org-members" });
    expect(roles.data?.map((r) => r.role)).toEqual(["sef-smene"]);
  });

  it.each([
    ["test-members-leaver-token", "wrong", { ok: false, reason: "invalid_password" }],
    ["test-members-token", TEST_PASSWORD, { ok: false, reason: "last_owner", organizations: [{ id: "org-members", name: "Tim Članovi d.o.o." }] }],
    ["test-members-leaver-token", TEST_PASSWORD, { ok: true }],
  ])("deleting the account of %s", async (bearer, password, answer) => {
    expect(await clients(bearer).api.user.deleteAccount({ password })).toEqual(answer);
  });
});

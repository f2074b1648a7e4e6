// The double's handlers of the caller's organisations, through the real client.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { contract } from "../../src/contract/index";
import { organizationHandlers } from "./handlers/organizations";
import { createDouble, type BackendDouble } from "./server";
import { testSeed } from "./seeds";

async function failure(promise: Promise<unknown>): Promise<ContractError> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof ContractError) {
      return error;
    }
    throw error;
  }
  throw new Error("the call did not fail");
}

describe("the seeded organisation", () => {
  let double: BackendDouble<unknown>;
  let origin: string;

  beforeAll(async () => {
    double = createDouble({ contract, handlers: organizationHandlers }) as unknown as BackendDouble<unknown>;
    origin = await double.listen();
  });
  afterAll(() => double.close());

  const client = (token = "test-member-token") => createClient(contract, { baseUrl: `${origin}/api`, getToken: () => token, getLocale: () => "sr" });

  it("refuses switching to another organisation with the service's message, outside the error map", async () => {
    await expect(client().organizations.setActiveOrganization({ organizationId: "org-test" })).resolves.toEqual({ success: true });
    const error = await failure(client().organizations.setActiveOrganization({ organizationId: "org-other" }));
    expect({ code: error.code, status: error.status, message: error.message, defined: error.defined }).toEqual({
      code: "BAD_REQUEST",
      status: 400,
      message: "You are not a member of this organization.",
      defined: false,
    });
    await expect(client().organizations.listMy({})).resolves.toEqual([{ id: "org-test", name: "Test d.o.o.", slug: "test-d-o-o", companyId: "101234569" }]);
  });

  it.each(testSeed.users.filter((u) => u.organisationId === "org-test").map((u) => [u.role, u.token]))("answers organizations.getCurrent with the seeded organisation to its %s", async (_role, token) => {
    const org = testSeed.organisations[0];
    const out = await client(token).organizations.getCurrent({});
    expect(out).toEqual({ id: org?.id, name: "Test d.o.o.", slug: "test-d-o-o", companyId: org?.pib, country: "RS" });
    expect(out.companyId).toMatch(/^\d{9}$/);
    expect(double.problems).toEqual([]);
  });
});

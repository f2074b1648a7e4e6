// The embed kit's procedures are declared in full for the service's sake, but no screen of this
// interface calls them: the double program serves none and answers each as not implemented.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { contract } from "../../src/contract/index";
import { programDouble } from "./program";
import type { BackendDouble } from "./server";

describe("the embed kit in the double program", () => {
  let double: BackendDouble<unknown>;
  let origin: string;

  beforeAll(async () => {
    double = programDouble("test");
    origin = await double.listen();
  });
  afterAll(() => double.close());

  it("is no screen's work and gets no handler: sdkAuth answers 501", async () => {
    const sdk = [...contract.procedures.values()].filter((p) => p.group === "events" && p.name.startsWith("sdk"));
    expect(sdk.map((p) => [p.callers.length, p.input === undefined])).toEqual(sdk.map(() => [0, false]));
    const client = createClient(contract, { baseUrl: `${origin}/api`, getToken: () => "test-owner-token", getLocale: () => "en" });
    const error = await client.events.sdkAuth({ siteKey: "site-key-1" }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ContractError);
    expect([(error as ContractError).code, (error as ContractError).status]).toEqual(["NOT_IMPLEMENTED", 501]);
    expect(double.uncovered().filter((id) => id.startsWith("events.sdk"))).toEqual([]);
  });
});

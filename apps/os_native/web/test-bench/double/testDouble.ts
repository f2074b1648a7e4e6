// One program double for a test file's describe block: started before its tests, reset (and then
// `prepared`) before each, closed after. Read `double` and `origin` inside the tests.
import { afterAll, beforeAll, beforeEach } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

export interface DoubleForTests {
  readonly double: BackendDouble<unknown>;
  readonly origin: string;
}

export function doubleForTests(prepared: (double: BackendDouble<unknown>) => void = () => {}): DoubleForTests {
  let double: BackendDouble<unknown> | undefined;
  let origin = "";
  beforeAll(async () => {
    double = programDouble("test");
    origin = await double.listen();
  });
  afterAll(() => double?.close());
  beforeEach(() => {
    double!.reset();
    prepared(double!);
  });
  return {
    get double() {
      return double!;
    },
    get origin() {
      return origin;
    },
  };
}

// The application's own client against a double at `origin`, signed in with `token`.
export function programClient(origin: string, token = "test-owner-token") {
  return createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => token, getLocale: () => "en" });
}

import { describe, expect, it } from "vitest";

import { getActiveOrganizationId, getLocalSessionScope, onLocalSessionScope, setLocalSessionScope } from "./scope";

describe("the local session scope", () => {
  it("turns missing values into null and tells every listener of a change only, past a failing one", () => {
    setLocalSessionScope("A", "u1");
    const seen: unknown[] = [];
    const stopFailing = onLocalSessionScope(() => {
      throw new Error("listener broke");
    });
    const stop = onLocalSessionScope((scope) => seen.push(scope));
    setLocalSessionScope("A", "u1");
    setLocalSessionScope("B");
    setLocalSessionScope(undefined, "u2");
    stop();
    stopFailing();
    setLocalSessionScope("C", "u3");
    expect(seen).toEqual([
      { organizationId: "B", userId: null },
      { organizationId: null, userId: "u2" },
    ]);
    expect(getLocalSessionScope()).toEqual({ organizationId: "C", userId: "u3" });
    expect(getActiveOrganizationId()).toBe("C");
  });
});

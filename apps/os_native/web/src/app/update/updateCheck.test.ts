import { describe, expect, it, vi } from "vitest";

import { checkForUpdate, isUnreachableFailure, type Updater } from "./updateCheck";

function updater(check: () => Promise<unknown>): Updater & { checks: number } {
  const u = {
    checks: 0,
    version: async () => "0.5.34",
    check: async () => {
      u.checks += 1;
      return (await check()) as never;
    },
    install: async () => {},
  };
  return u;
}

describe("the update check", () => {
  it.each<[string, boolean, boolean]>([
    ["error sending request for url (https://updates.example/latest.json)", false, true],
    ["Connection Refused (os error 111)", false, true],
    ["operation timed out", false, true],
    ["dns error: failed to lookup address", false, true],
    ["the manifest could not be parsed", false, false],
    ["the manifest could not be parsed", true, true],
  ])("a failure %j (monitor offline %s) shows nothing: %s", (text, offline, quiet) => {
    expect(isUnreachableFailure(text, offline)).toBe(quiet);
  });

  it.each([
    ["switched off", { enabled: false, desktop: true }, async (): Promise<unknown> => null, "skipped", 0],
    ["outside the desktop program", { enabled: true, desktop: false }, async (): Promise<unknown> => null, "skipped", 0],
    ["the same version", { enabled: true, desktop: true }, async (): Promise<unknown> => null, "none", 1],
    ["a newer version", { enabled: true, desktop: true }, async (): Promise<unknown> => ({ rid: 1, version: "0.6.0" }), "update", 1],
    ["offline", { enabled: true, desktop: true }, async (): Promise<unknown> => Promise.reject(new Error("error sending request")), "unreachable", 1],
    ["a bad manifest", { enabled: true, desktop: true }, async (): Promise<unknown> => Promise.reject("invalid manifest"), "failed", 1],
  ] as const)("%s", async (_name, switches, check, kind, checks) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const u = updater(check);
    const outcome = await checkForUpdate({ ...switches, updater: u, monitor: { isOffline: () => false } });
    expect(outcome.kind).toBe(kind);
    expect(u.checks).toBe(checks);
    vi.restoreAllMocks();
  });
});

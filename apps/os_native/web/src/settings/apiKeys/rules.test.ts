import { describe, expect, it } from "vitest";

import { apiKeyStatus, createKeyInput, nameAccepted } from "./rules";

const NOW = new Date("2026-05-01T10:00:00.000Z");
const at = (iso: string) => new Date(iso);

describe("an API key's status", () => {
  it.each([
    ["revoked and expired", { revokedAt: at("2026-04-01T00:00:00Z"), expiresAt: at("2026-04-02T00:00:00Z") }, "revoked"],
    ["revoked, expiry ahead", { revokedAt: at("2026-04-01T00:00:00Z"), expiresAt: at("2027-01-01T00:00:00Z") }, "revoked"],
    ["expiring exactly now", { revokedAt: null, expiresAt: new Date(NOW) }, "expired"],
    ["expired a second ago", { revokedAt: null, expiresAt: at("2026-05-01T09:59:59Z") }, "expired"],
    ["expiring a second later", { revokedAt: null, expiresAt: at("2026-05-01T10:00:01Z") }, "active"],
    ["no expiry", { revokedAt: null, expiresAt: null }, "active"],
  ] as const)("%s is %s", (_name, key, status) => {
    expect(apiKeyStatus(key, NOW)).toBe(status);
  });
});

describe("the create input", () => {
  it.each([
    ["  Accounting sync  ", 90, { name: "Accounting sync", expiresInDays: 90 }],
    ["Shop", "never", { name: "Shop", expiresInDays: null }],
    ["Shop", 365, { name: "Shop", expiresInDays: 365 }],
  ] as const)("%j with %j", (name, expiry, input) => {
    expect(createKeyInput(name, expiry)).toEqual(input);
  });

  it.each([
    ["", false],
    ["   ", false],
    ["a", true],
    ["x".repeat(100), true],
    [` ${"x".repeat(100)} `, true],
    ["x".repeat(101), false],
  ])("a name of %j is accepted: %s", (name, ok) => {
    expect(nameAccepted(name)).toBe(ok);
  });
});

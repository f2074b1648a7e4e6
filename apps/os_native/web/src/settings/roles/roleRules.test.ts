import { describe, expect, it } from "vitest";

import { DEFAULT_MEMBER_PERMISSIONS, PERMISSION_GROUPS, permissionsToStatements, statementsToPermissions } from "../../access/permissions";
import { canSaveRole, parseStatements, roleAssigned, roleSlug, slugVerdict } from "./roleRules";

describe("role slugs", () => {
  it.each([
    ["Glavni blagajnik", "glavni-blagajnik", "ok"],
    ["Šef smene", "sef-smene", "ok"],
    ["Đorđe", "djordje", "ok"],
    ["  Admin ", "admin", "built_in"],
    ["Owner", "owner", "built_in"],
    ["A", "a", "short"],
    ["--", "", "short"],
    ["Č!", "c", "short"],
    ["Kasa #2 (noć)", "kasa-2-noc", "ok"],
  ])("%j is stored as %j (%s)", (name, slug, verdict) => {
    expect(roleSlug(name)).toBe(slug);
    expect(slugVerdict(name)).toBe(verdict);
  });

  it("saving needs a good name and at least one permission", () => {
    expect(canSaveRole("Blagajnik", ["sales.create"])).toBe(true);
    expect(canSaveRole("Blagajnik", [])).toBe(false);
    expect(canSaveRole("member", ["sales.create"])).toBe(false);
  });
});

describe("role assignment", () => {
  it.each([
    [["member, sef-smene"], true],
    [["Sef-Smene"], true],
    [["sef-smene-2", "member"], false],
    [[null, "admin"], false],
  ])("%j holds sef-smene: %s", (roles, held) => {
    expect(roleAssigned("sef-smene", roles)).toBe(held);
  });
});

describe("permission round trip", () => {
  const sets: [string, readonly string[]][] = [["default set", DEFAULT_MEMBER_PERMISSIONS], ...PERMISSION_GROUPS.map((g): [string, readonly string[]] => [g.key, g.permissions])];
  it.each(sets)("%s", (_name, set) => {
    const stored = JSON.stringify(permissionsToStatements(set));
    expect(statementsToPermissions(parseStatements(stored)).sort()).toEqual([...set].sort());
  });

  it("unreadable statements tick nothing", () => {
    expect(statementsToPermissions(parseStatements("{broken"))).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";

import {
  PERMISSIONS,
  PERMISSION_STATEMENTS,
  ROLES,
  permissionsToStatements,
  requiredPermission,
  statementsToPermissions,
  visibleSettingsPages,
} from "./permissions";

describe("permissions and settings pages", () => {
  it.each<[string, string | undefined]>([
    ["/settings/roles/", "members.manage"],
    ["/settings/roles", "members.manage"],
    ["/settings/members/invite", "members.manage"],
    ["/settings/sdk", "settings.manage"],
    ["/settings/event-ticket-print", "settings.manage"],
    ["/settings", "settings.manage"],
    ["/settings///", "settings.manage"],
    ["/settings/organizationx", undefined],
    ["/pos/invoices", undefined],
    ["/", undefined],
  ])("requiredPermission(%s) = %s", (path, expected) => {
    expect(requiredPermission(path)).toBe(expected);
  });

  it("statements and permissions convert both ways", () => {
    for (const p of PERMISSIONS) {
      expect(statementsToPermissions(permissionsToStatements([p]))).toEqual([p]);
    }
    expect(permissionsToStatements(["sales.create", "sales.void", "sales.create"])).toEqual({ sale: ["create", "void"] });
    // A permission needs all of its statements: members.manage without invitation.cancel is not held.
    expect(statementsToPermissions({ member: ["create", "update", "delete"], invitation: ["create"] })).toEqual([]);
    expect(statementsToPermissions(ROLES.owner)).toEqual([...PERMISSIONS]);
    expect(statementsToPermissions(ROLES.admin)).toEqual([...PERMISSIONS]);
    expect(statementsToPermissions(ROLES.member)).toEqual(["sales.create", "reservations.manage", "checkin.perform"]);
    expect(ROLES.admin.organization).toEqual(["update"]);
    expect(ROLES.owner.organization).toEqual(["update", "delete"]);
    expect(Object.keys(PERMISSION_STATEMENTS)).toEqual([...PERMISSIONS]);
  });

  it("a member sees the pages of their permissions and enabled features; an elevated member all enabled ones", () => {
    const label = (key: string) => `<${key}>`;
    const member = visibleSettingsPages(["events"], ["members.manage"], false, label);
    expect(member.map((p) => p.path)).toEqual(["/settings/members", "/settings/roles"]);
    expect(member[0]).toEqual({ path: "/settings/members", key: "members", label: "<nav.members>", icon: "Users" });
    const elevated = visibleSettingsPages(["events"], [], true, label).map((p) => p.key);
    expect(elevated).toEqual([
      "organization",
      "bankAccounts",
      "members",
      "roles",
      "categories",
      "events",
      "badi",
      "storage",
      "mailgun",
      "onlinePayments",
      "apiKeys",
    ]);
  });
});

import { describe, expect, it } from "vitest";

import { canAddMember, canSaveMemberEdit, filterMembers, invitationExpiry, memberEditInput, roleChoices, roleLabel } from "./memberRules";

const good = { name: "Ana Anić", email: "ana@example.rs", password: "" };

describe("member forms", () => {
  it.each([
    ["empty password", good, true],
    ["7-character password", { ...good, password: "1234567" }, false],
    ["8-character password", { ...good, password: "12345678" }, true],
    ["1-character name", { ...good, name: " A " }, false],
    ["bad e-mail", { ...good, email: "ana@example" }, false],
  ])("editing with %s: enabled %s", (_n, form, ok) => {
    expect(canSaveMemberEdit(form)).toBe(ok);
  });

  it("sends newPassword only when one was typed", () => {
    expect(memberEditInput("m1", { name: " Ana ", email: " a@b.rs ", password: "" })).toEqual({ memberId: "m1", name: "Ana", email: "a@b.rs" });
    expect(memberEditInput("m1", { ...good, password: "12345678" })).toHaveProperty("newPassword", "12345678");
  });

  it("adding needs a password of 8", () => {
    expect(canAddMember(good)).toBe(false);
    expect(canAddMember({ ...good, password: "12345678" })).toBe(true);
  });
});

describe("invitation expiry", () => {
  const now = new Date("2026-03-10T12:00:00Z");
  it.each([
    ["2026-03-10T11:00:00Z", { kind: "expired" }],
    ["2026-03-10T14:00:00Z", { kind: "today" }],
    ["2026-03-11T12:00:00Z", { kind: "days", days: 1 }],
    ["2026-03-13T13:00:00Z", { kind: "days", days: 3 }],
  ])("%s", (at, expiry) => {
    expect(invitationExpiry(at, now)).toEqual(expiry);
  });
});

describe("roles and search", () => {
  const choices = roleChoices([{ role: "sef-smene", displayName: " Šef smene " }, { role: "kasa", displayName: "" }], { member: "Member", admin: "Admin" });
  it.each([
    ["owner", "Owner"],
    ["", "Member"],
    ["sef-smene", "Šef smene"],
    ["kasa", "kasa"],
    ["gone-role", "gone-role"],
  ])("role %j reads %j", (role, label) => {
    expect(roleLabel(role, choices, { owner: "Owner", member: "Member" })).toBe(label);
  });

  it("a member without a name is found by e-mail only", () => {
    const members = [{ user: { name: "", email: "pera@x.rs" } }, { user: { name: "Mika", email: "m@x.rs" } }];
    expect(filterMembers(members, " PERA ")).toHaveLength(1);
    expect(filterMembers(members, "mika")).toHaveLength(1);
    expect(filterMembers(members, "")).toHaveLength(2);
  });
});

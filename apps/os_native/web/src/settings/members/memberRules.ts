// The members page's rules: when its forms may be sent, role labels and invitation expiry labels.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const DAY_MS = 86_400_000;

export function canSaveMemberEdit(form: { name: string; email: string; password: string }): boolean {
  return form.name.trim().length >= 2 && EMAIL.test(form.email.trim()) && (form.password === "" || form.password.length >= 8);
}

// The password goes only when one was typed: an empty field keeps the current one.
export function memberEditInput(memberId: string, form: { name: string; email: string; password: string }) {
  return { memberId, name: form.name.trim(), email: form.email.trim(), ...(form.password === "" ? {} : { newPassword: form.password }) };
}

export function canAddMember(form: { name: string; email: string; password: string }): boolean {
  return form.name.trim().length >= 2 && EMAIL.test(form.email.trim()) && form.password.length >= 8;
}

export type Expiry = { kind: "expired" } | { kind: "today" } | { kind: "days"; days: number };

export function invitationExpiry(expiresAt: string | Date, now: Date): Expiry {
  const left = new Date(expiresAt).getTime() - now.getTime();
  if (!(left >= 0)) return { kind: "expired" };
  if (left < DAY_MS) return { kind: "today" };
  return { kind: "days", days: Math.floor(left / DAY_MS) };
}

export interface RoleChoice {
  value: string;
  label: string;
}

export function roleChoices(customRoles: readonly { role: string; displayName?: string | null }[], labels: { member: string; admin: string }): RoleChoice[] {
  return [
    { value: "member", label: labels.member },
    { value: "admin", label: labels.admin },
    ...customRoles.map((r) => ({ value: r.role, label: (r.displayName ?? "").trim() || r.role })),
  ];
}

export function roleLabel(role: string | null | undefined, choices: readonly RoleChoice[], labels: { owner: string; member: string }): string {
  if (!role) return labels.member;
  if (role === "owner") return labels.owner;
  return choices.find((c) => c.value === role)?.label ?? role;
}

export function filterMembers<T extends { user: { name?: string | null; email: string } }>(members: readonly T[], search: string): T[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...members];
  return members.filter((m) => (m.user.name ?? "").toLowerCase().includes(q) || m.user.email.toLowerCase().includes(q));
}

// The rules of custom roles: the stored name (slug) of a display name, when the editor may save, and
// whether a role is still held by a member (a member's role text may list several, comma-separated).
export const BUILT_IN_ROLES = ["owner", "admin", "member"] as const;

export function roleSlug(displayName: string): string {
  return displayName
    .replace(/[đĐ]/g, "dj")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export type SlugVerdict = "ok" | "short" | "built_in";

export function slugVerdict(displayName: string): SlugVerdict {
  const slug = roleSlug(displayName);
  if ((BUILT_IN_ROLES as readonly string[]).includes(slug)) return "built_in";
  if (displayName.trim().length < 2 || slug.length < 2) return "short";
  return "ok";
}

export function canSaveRole(displayName: string, permissions: readonly string[]): boolean {
  return slugVerdict(displayName) === "ok" && permissions.length > 0;
}

export function roleAssigned(slug: string, memberRoles: readonly (string | null | undefined)[]): boolean {
  const wanted = slug.trim().toLowerCase();
  return memberRoles.some((text) =>
    (text ?? "")
      .split(",")
      .map((r) => r.trim().toLowerCase())
      .includes(wanted),
  );
}

// Stored statements back to permissions; unreadable statements give none.
export function parseStatements(permission: unknown): Record<string, string[]> {
  if (typeof permission === "object" && permission !== null) return permission as Record<string, string[]>;
  if (typeof permission !== "string") return {};
  try {
    const parsed: unknown = JSON.parse(permission);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, string[]>) : {};
  } catch {
    return {};
  }
}

// The sign-in service's organisation lists under their cache keys, shared by the members and roles
// pages; a refusal without a message gets the page's own load-error text.
import { useQuery } from "@tanstack/react-query";

import { api, authClient } from "../../app/services";
import { queryKey } from "../../contract/client";
import { can } from "../../access/permissions";
import type { AuthResult } from "../../session/authClient";

export const orgKeys = {
  members: (organizationId: string) => ["organization", "members", organizationId] as const,
  invitations: (organizationId: string) => ["organization", "invitations", organizationId] as const,
  roles: (organizationId: string) => ["organization", "roles", organizationId] as const,
};

export async function unwrap<T>(call: Promise<AuthResult<T>>, fallback: string): Promise<T> {
  const got = await call;
  if (got.error) throw new Error(got.error.message || fallback);
  return got.data as T;
}

export function useMembership() {
  return useQuery({
    queryKey: queryKey("organizations.getMyMembershipRole"),
    queryFn: () => api.organizations.getMyMembershipRole({}),
    staleTime: 300_000,
    retry: false,
  });
}

// The elevated (owner, admin) hold every permission, members.manage included.
export function canManageMembers(membership: { permissions: readonly string[]; isElevated: boolean } | undefined): boolean {
  return membership ? can("members.manage", membership.permissions, membership.isElevated) : false;
}

export function useOrgMembers(organizationId: string, enabled: boolean, failed: string) {
  return useQuery({
    queryKey: orgKeys.members(organizationId),
    queryFn: () => unwrap(authClient.organization.listMembers({ organizationId, limit: 100 }), failed).then((d) => d?.members ?? []),
    enabled: enabled && organizationId !== "",
  });
}

export function useOrgRoles(organizationId: string, enabled: boolean, failed: string) {
  return useQuery({
    queryKey: orgKeys.roles(organizationId),
    queryFn: () => unwrap(authClient.organization.listRoles({ organizationId }), failed).then((d) => d ?? []),
    enabled: enabled && organizationId !== "",
  });
}

// What the shell reads: the organisations, the membership role, and the menu of the active
// organisation with its copy in local storage for offline navigation.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";

import { queryKey } from "../../contract/client";
import { localKeys } from "../../core/storageKeys";
import { useTranslations } from "../../i18n/MessageProvider";
import { buildGroups, type Menu, type NavGroup } from "../../navigation/navigation";
import { dropMenu } from "../../query/queryClient";
import { api, offlineSession } from "../services";

export interface OrganizationEntry {
  id: string;
  name: string;
  taxId: string;
}

function storedMenu(organizationId: string | null): Menu | null {
  if (!organizationId) {
    return null;
  }
  try {
    const text = localStorage.getItem(localKeys.menu(organizationId));
    const value = text ? (JSON.parse(text) as Menu) : null;
    return value && Array.isArray(value.subscription) ? value : null;
  } catch {
    return null;
  }
}

function storeMenu(organizationId: string, menu: Menu): void {
  try {
    localStorage.setItem(localKeys.menu(organizationId), JSON.stringify(menu));
  } catch {
    // A full store keeps the older copy.
  }
}

export function menuQueryKey(organizationId: string | null, userId: string | null) {
  return [...queryKey("menu.getMenuItems", organizationId ? { organizationId } : {}), { userId }];
}

export function useShellData(input: { userId: string | null; organizationId: string | null; enabled: boolean }) {
  const client = useQueryClient();
  const settingsT = useTranslations("settings");
  const posT = useTranslations("pos");
  const signedIn = input.userId !== null;

  const organizations = useQuery({
    queryKey: queryKey("organizations.listMy"),
    queryFn: () => api.organizations.listMy({}),
    enabled: signedIn && input.enabled,
  });
  const membership = useQuery({
    queryKey: queryKey("organizations.getMyMembershipRole"),
    queryFn: () => api.organizations.getMyMembershipRole({}),
    enabled: signedIn && input.enabled && (organizations.data?.length ?? 0) > 0,
    staleTime: 300_000,
    retry: false,
  });

  // A change of user or organisation drops every menu query, so no menu of the one left shows.
  const ids = `${input.userId ?? ""}|${input.organizationId ?? ""}`;
  const lastIds = useRef(ids);
  useEffect(() => {
    if (lastIds.current !== ids) {
      lastIds.current = ids;
      dropMenu(client);
    }
  }, [ids, client]);

  const menuQuery = useQuery({
    queryKey: menuQueryKey(input.organizationId, input.userId),
    queryFn: () => api.menu.getMenuItems(input.organizationId ? { organizationId: input.organizationId } : {}),
    enabled: signedIn && input.enabled && input.organizationId !== null,
    staleTime: 300_000,
    gcTime: 600_000,
  });

  // Offline without a session user: the menu stored for the offline record's organisation.
  const record = signedIn ? null : offlineSession.read();
  const fallbackOrg = signedIn ? input.organizationId : (record?.activeOrganizationId ?? null);
  const menu: Menu | null = (menuQuery.data as Menu | undefined) ?? (!signedIn || menuQuery.isError ? storedMenu(fallbackOrg) : null);

  useEffect(() => {
    if (menuQuery.data && input.organizationId) {
      storeMenu(input.organizationId, menuQuery.data as Menu);
    }
  }, [menuQuery.data, input.organizationId]);

  const canManage = membership.data?.canManage === true;
  const groups: NavGroup[] = useMemo(
    () => buildGroups(menu, { canManage }, { settings: settingsT, pos: posT }),
    [menu, canManage, settingsT, posT],
  );
  const orgs: OrganizationEntry[] = (organizations.data ?? []).map((o) => ({ id: o.id, name: o.name, taxId: o.companyId }));
  return { groups, organizations: orgs, membership: membership.data ?? null };
}

// The settings area's frame: the pages the member may see, then the security page. Wide screens show
// the list in a 200-pixel column beside the page; narrow screens show the list on "/settings" itself
// and a bar back to it on every page.
import "../../../styles/shell.css";

import { useQuery } from "@tanstack/react-query";
import { Link, Outlet, useRouterState } from "@tanstack/react-router";
import {
  ArrowLeft,
  Banknote,
  Building2,
  ChevronRight,
  CreditCard,
  FileText,
  HardDrive,
  KeyRound,
  Landmark,
  Lock,
  Mail,
  ShieldCheck,
  Sparkles,
  Tags,
  Ticket,
  Users,
  type LucideIcon,
} from "lucide-react";

import { visibleSettingsPages } from "../../../access/permissions";
import { queryKey } from "../../../contract/client";
import { useTranslations } from "../../../i18n/MessageProvider";
import { api } from "../../services";
import { EXACT_MATCH, OWN_HIGHLIGHT } from "../../shell/icons";
import { useNarrow } from "../../shell/useNarrow";

const ICONS: Readonly<Record<string, LucideIcon>> = {
  Banknote,
  Building2,
  CreditCard,
  FileText,
  HardDrive,
  KeyRound,
  Landmark,
  Mail,
  ShieldCheck,
  Sparkles,
  Tags,
  Ticket,
  Users,
  Lock,
};

// Highlighted on its own path, or under it, except the organisation page, which is highlighted only on itself.
export function settingsEntryActive(entryPath: string, pathname: string): boolean {
  return pathname === entryPath || (entryPath !== "/settings/organization" && pathname.startsWith(`${entryPath}/`));
}

export default function SettingsLayout() {
  const t = useTranslations("settings");
  const narrow = useNarrow();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const membership = useQuery({
    queryKey: queryKey("organizations.getMyMembershipRole"),
    queryFn: () => api.organizations.getMyMembershipRole({}),
    staleTime: 300_000,
    retry: false,
  });
  const features = useQuery({
    queryKey: queryKey("subscriptions.getOrganizationFeatures", {}),
    queryFn: () => api.subscriptions.getOrganizationFeatures({}),
    staleTime: 300_000,
  });
  const enabled = (features.data?.features ?? []).filter((f) => f.enabled).map((f) => f.key);
  const pages = membership.data
    ? visibleSettingsPages(enabled, membership.data.permissions, membership.data.isElevated, (key) => t(key))
    : [];
  const entries = [...pages, { path: "/settings/security", key: "security", label: t("nav.security"), icon: "Lock" }];
  const onIndex = pathname === "/settings" || pathname === "/settings/";

  const list = (
    <nav className={`settings-list${narrow ? " settings-narrow" : ""}`} data-settings-list="">
      <h1>{t("title")}</h1>
      <ul>
        {entries.map((entry) => {
          const Icon = ICONS[entry.icon] ?? Building2;
          const active = settingsEntryActive(entry.path, pathname);
          return (
            <li key={entry.path}>
              <Link to={entry.path as never} activeProps={OWN_HIGHLIGHT} activeOptions={EXACT_MATCH} preload="intent" className={`settings-entry${active ? " active" : ""}`} aria-current={active ? "page" : undefined}>
                <Icon size={16} aria-hidden="true" />
                <span>{entry.label}</span>
                {narrow ? <ChevronRight size={16} aria-hidden="true" /> : null}
              </Link>
            </li>
          );
        })}
      </ul>
    </nav>
  );

  if (narrow) {
    return onIndex ? (
      <div data-settings-layout="">{list}</div>
    ) : (
      <div data-settings-layout="">
        <Link to="/settings" className="settings-back">
          <ArrowLeft size={16} aria-hidden="true" />
          {t("title")}
        </Link>
        <Outlet />
      </div>
    );
  }
  return (
    <div className="settings-layout" data-settings-layout="">
      {list}
      <div>
        <Outlet />
      </div>
    </div>
  );
}

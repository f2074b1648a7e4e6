// The sidebar: the organisation switcher and the search button, the navigation groups, the user
// menu and the version. On wide screens it collapses to icons; on narrow screens it is a sheet.
import { Link } from "@tanstack/react-router";
import { Search } from "lucide-react";

import type { SessionUser } from "../../session/authClient";
import { useTranslations } from "../../i18n/MessageProvider";
import { isApple, shortcutLabel } from "../../palette/palette";
import { EXACT_MATCH, OWN_HIGHLIGHT } from "./icons";
import { badgeText, linkTarget, type NavGroup } from "../../navigation/navigation";
import { NavIcon } from "./icons";
import { OrgSwitcher } from "./OrgSwitcher";
import { UserMenu } from "./UserMenu";
import type { OrganizationEntry } from "./useShellData";

export interface SidebarProps {
  groups: NavGroup[];
  activeUrl: string | null;
  organizations: OrganizationEntry[];
  activeOrganizationId: string | null;
  user: SessionUser | null;
  version: string | null;
  collapsed: boolean;
  narrow: boolean;
  signingOut: boolean;
  onSwitch: (organizationId: string) => void;
  onSearch: () => void;
  onAbout: () => void;
  onSignOut: () => void;
  onNavigate: () => void;
}

export function Sidebar(props: SidebarProps) {
  const t = useTranslations("common");
  const compact = props.collapsed && !props.narrow;
  const shortcut = shortcutLabel(isApple(navigator.platform, navigator.userAgent));
  return (
    <nav className={`sidebar${compact ? " collapsed" : ""}`} data-sidebar={compact ? "icons" : props.narrow ? "sheet" : "open"}>
      <div className="sidebar-head">
        {props.organizations.length > 0 ? (
          <OrgSwitcher organizations={props.organizations} activeId={props.activeOrganizationId} onSwitch={props.onSwitch} compact={compact} />
        ) : null}
        <button type="button" className="search-button" onClick={props.onSearch} title={`${t("commandPalette.open")} (${shortcut})`}>
          <Search size={15} aria-hidden="true" />
          {compact ? null : <span>{t("commandPalette.open")}</span>}
          {compact || props.narrow ? null : <kbd>{shortcut}</kbd>}
        </button>
      </div>
      <div className="sidebar-groups" data-nav-groups="">
        {props.groups.map((group) => (
          <section key={group.id} className="nav-group" data-nav-group={group.id}>
            {compact ? null : <h2 className="nav-group-label">{group.label}</h2>}
            <ul>
              {group.items.map((item) => (
                <li key={`${group.id}:${item.url}`}>
                  <Link
                    activeProps={OWN_HIGHLIGHT} activeOptions={EXACT_MATCH}
                    to={linkTarget(item.url).to as never}
                    search={linkTarget(item.url).search as never}
                    preload="intent"
                    className={`nav-item${props.activeUrl === item.url ? " active" : ""}`}
                    aria-current={props.activeUrl === item.url ? "page" : undefined}
                    title={compact ? item.title : undefined}
                    onClick={props.onNavigate}
                  >
                    <NavIcon name={item.icon} />
                    {compact ? null : <span className="nav-title">{item.title}</span>}
                    {item.badge !== undefined && !compact ? <span className="badge">{badgeText(item.badge)}</span> : null}
                  </Link>
                  {item.items.length > 0 && !compact ? (
                    <ul className="nav-sub">
                      {item.items.map((sub) => (
                        <li key={sub.url}>
                          <Link
                            activeProps={OWN_HIGHLIGHT} activeOptions={EXACT_MATCH}
                            to={linkTarget(sub.url).to as never}
                            search={linkTarget(sub.url).search as never}
                            preload="intent"
                            className={`nav-subitem${props.activeUrl === sub.url ? " active" : ""}`}
                            aria-current={props.activeUrl === sub.url ? "page" : undefined}
                            onClick={props.onNavigate}
                          >
                            {sub.title}
                          </Link>
                        </li>
                      ))}
                    </ul>
                  ) : null}
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="sidebar-foot">
        {props.user ? (
          <UserMenu user={props.user} compact={compact} signingOut={props.signingOut} onAbout={props.onAbout} onSignOut={props.onSignOut} />
        ) : (
          <span className="offline-user" data-offline-user="">
            {compact ? "⚠" : t("shell.offlineUser")}
          </span>
        )}
        {compact ? null : (
          <div className="product-row">
            <span className="product-logo" aria-hidden="true">
              T
            </span>
            <span>Torvik</span>
            {props.version ? <span className="muted">{t("shell.version", { version: props.version })}</span> : null}
          </div>
        )}
      </div>
    </nav>
  );
}

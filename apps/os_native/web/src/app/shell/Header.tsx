// The header above the screen: on wide screens the sidebar toggle, the breadcrumb and the status
// controls; on narrow screens the organisation (root pages) or a back button and the page title.
import { useRouter } from "@tanstack/react-router";
import { ChevronLeft, ChevronRight, PanelLeft } from "lucide-react";

import type { SessionUser } from "../../session/authClient";
import { useTranslations } from "../../i18n/MessageProvider";
import { userInitials } from "../../navigation/navigation";
import { Avatar, LanguageMenu, OrgSquare, taxIdLine, ThemeSwitch } from "./parts";
import { FiscalDeviceBadge, NotificationBell } from "../../notifications/Bell";
import { SyncIndicator } from "./SyncIndicator";
import type { OrganizationEntry } from "./useShellData";

export interface HeaderProps {
  narrow: boolean;
  rootPage: boolean;
  breadcrumb: string[];
  organization: OrganizationEntry | null;
  organizationId: string | null;
  user: SessionUser | null;
  onToggleSidebar: () => void;
}

export function Header(props: HeaderProps) {
  const t = useTranslations("common");
  const settingsT = useTranslations("settings");
  const router = useRouter();
  if (props.narrow) {
    const title = props.breadcrumb[props.breadcrumb.length - 1] ?? "";
    return (
      <header className="app-header narrow" data-header="narrow">
        {props.rootPage && props.organization ? (
          <button type="button" className="header-org" onClick={props.onToggleSidebar} aria-label={t("shell.openMenu")}>
            <OrgSquare name={props.organization.name} size={30} />
            <span className="org-text">
              <span className="org-name">{props.organization.name}</span>
              <span className="org-tax">{taxIdLine(props.organization.taxId)}</span>
            </span>
          </button>
        ) : (
          <div className="header-back">
            <button type="button" className="icon-button" aria-label={settingsT("nav.back")} onClick={() => router.history.back()}>
              <ChevronLeft size={18} aria-hidden="true" />
            </button>
            <span className="header-title">{title}</span>
          </div>
        )}
        <div className="header-tools">
          {props.rootPage && props.user ? (
            <button type="button" className="icon-button round" onClick={props.onToggleSidebar} aria-label={t("shell.openMenu")}>
              <Avatar text={userInitials(props.user.name)} image={props.user.image} size={28} />
            </button>
          ) : (
            <LanguageMenu />
          )}
          <SyncIndicator organizationId={props.organizationId} />
          {props.user ? <NotificationBell narrow /> : null}
          <ThemeSwitch />
        </div>
      </header>
    );
  }
  return (
    <header className="app-header" data-header="wide">
      <button type="button" className="icon-button" onClick={props.onToggleSidebar} aria-label={t("shell.toggleSidebar")} title={`${t("shell.toggleSidebar")} (Ctrl+B)`}>
        <PanelLeft size={18} aria-hidden="true" />
      </button>
      <nav aria-label={t("shell.breadcrumb")} className="breadcrumb">
        <ol>
          {props.breadcrumb.map((part, i) => {
            const last = i === props.breadcrumb.length - 1;
            return (
              <li key={`${i}:${part}`} className={last ? "current" : "crumb"}>
                {i > 0 ? <ChevronRight size={14} aria-hidden="true" className="crumb-sep" /> : null}
                <span aria-current={last ? "page" : undefined}>{part}</span>
              </li>
            );
          })}
        </ol>
      </nav>
      <div className="header-tools">
        {props.user ? <FiscalDeviceBadge /> : null}
        <LanguageMenu />
        <SyncIndicator organizationId={props.organizationId} />
        {props.user ? <NotificationBell narrow={false} /> : null}
        <ThemeSwitch />
      </div>
    </header>
  );
}

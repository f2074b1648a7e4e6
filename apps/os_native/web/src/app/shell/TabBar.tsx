// The bottom tab bar of narrow screens: Home, Invoices, Partners (when the navigation has them) and
// More, which opens the sidebar sheet.
import { Link } from "@tanstack/react-router";
import { FileText, Home, Menu, Users } from "lucide-react";

import { useTranslations } from "../../i18n/MessageProvider";
import { EXACT_MATCH, OWN_HIGHLIGHT } from "./icons";
import type { NavGroup } from "../../navigation/navigation";

const under = (pathname: string, prefix: string) => pathname === prefix || pathname.startsWith(`${prefix}/`);

export function TabBar(props: { groups: NavGroup[]; pathname: string; sheetOpen: boolean; onMore: () => void }) {
  const t = useTranslations("settings");
  const urls = new Set(props.groups.flatMap((g) => g.items.flatMap((i) => [i.url, ...i.items.map((s) => s.url)])));
  const tabs: { key: string; label: string; active: boolean; to: string; search?: Record<string, string>; icon: typeof Home }[] = [
    { key: "home", label: t("nav.home"), active: props.pathname === "/", to: "/", icon: Home },
  ];
  if (urls.has("/pos/invoices?direction=sales&documentKind=invoice")) {
    tabs.push({ key: "invoices", label: t("nav.invoices"), active: under(props.pathname, "/pos/invoices"), to: "/pos/invoices", search: { documentKind: "invoice" }, icon: FileText });
  }
  if (urls.has("/pos/customers")) {
    tabs.push({ key: "partners", label: t("nav.partners"), active: under(props.pathname, "/pos/customers"), to: "/pos/customers", icon: Users });
  }
  const anyActive = !props.sheetOpen && tabs.some((tab) => tab.active);
  return (
    <nav className="tab-bar" aria-label={t("nav.mobileTabBar")} data-tab-bar="">
      {tabs.map((tab) => {
        const active = !props.sheetOpen && tab.active;
        const Icon = tab.icon;
        return (
          <Link key={tab.key} activeProps={OWN_HIGHLIGHT} activeOptions={EXACT_MATCH} to={tab.to as never} search={(tab.search ?? {}) as never} className={`tab${active ? " active" : ""}`} aria-current={active ? "page" : undefined}>
            <Icon size={20} aria-hidden="true" />
            <span>{tab.label}</span>
          </Link>
        );
      })}
      <button type="button" className={`tab${props.sheetOpen || !anyActive ? " active" : ""}`} onClick={props.onMore} aria-expanded={props.sheetOpen}>
        <Menu size={20} aria-hidden="true" />
        <span>{t("nav.more")}</span>
      </button>
    </nav>
  );
}

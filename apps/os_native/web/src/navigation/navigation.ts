// The sidebar's navigation, built from the menu the back end returns for the organisation's
// subscription, and the active item and breadcrumb of the current address.
import type { Values } from "../i18n/messages";

export type Text = (key: string, values?: Values) => string;

export interface MenuEntry {
  title: string;
  url: string;
  icon?: string | undefined;
  isActive?: boolean | undefined;
  items: readonly { title: string; url: string }[];
}
export interface Menu {
  free: readonly MenuEntry[];
  subscription: readonly MenuEntry[];
}

export type IconName =
  | "home"
  | "receipt"
  | "cart"
  | "landmark"
  | "ticket"
  | "users"
  | "package"
  | "chart"
  | "shield"
  | "calculator"
  | "fileText";

export interface NavSubItem {
  title: string;
  url: string;
}
export interface NavItem {
  title: string;
  url: string;
  icon: IconName;
  isActive: boolean;
  items: NavSubItem[];
  badge?: number;
}
export interface NavGroup {
  id: string;
  label: string;
  items: NavItem[];
}

export interface NavTexts {
  settings: Text;
  pos: Text;
}

// Pictures for the menu's own icon names; other names give the group's default.
const ENTRY_ICONS: Readonly<Record<string, IconName>> = { Package: "package", Calculator: "calculator", FileText: "fileText" };
const iconOf = (entry: MenuEntry | undefined, fallback: IconName): IconName => (entry?.icon && ENTRY_ICONS[entry.icon]) || fallback;

const hasItem = (entry: MenuEntry, url: string) => entry.items.some((i) => i.url === url);
const item = (title: string, url: string, icon: IconName, items: NavSubItem[] = []): NavItem => ({ title, url, icon, isActive: false, items });

export function buildGroups(menu: Menu | null | undefined, options: { canManage: boolean }, texts: NavTexts): NavGroup[] {
  if (!menu) {
    return [];
  }
  const s = texts.settings;
  const entries = menu.subscription;
  const pos = entries.find((e) => e.title === "POS");
  const sells = pos !== undefined && hasItem(pos, "/pos/invoices");
  const groups: NavGroup[] = [{ id: "overview", label: s("nav.overview"), items: [item(s("nav.dashboard"), "/", "home")] }];
  if (sells) {
    groups.push(
      {
        id: "sales",
        label: s("nav.sales"),
        items: [
          item(texts.pos("invoices.title"), "/pos/invoices?direction=sales", iconOf(pos, "receipt"), [
            { title: s("nav.wireTransferInvoice"), url: "/pos/invoices?direction=sales&documentKind=invoice" },
            { title: s("nav.fiscalReceipt"), url: "/pos/invoices?direction=sales&documentKind=fiscal" },
          ]),
        ],
      },
      { id: "purchases", label: s("nav.purchases"), items: [item(s("nav.bills"), "/pos/invoices?direction=purchase", iconOf(pos, "cart"))] },
      { id: "banking", label: s("nav.banking"), items: [item(s("nav.bankStatements"), "/pos/bank-statements", "landmark")] },
    );
  }
  entries
    .filter((e) => e.title === "Events" || hasItem(e, "/events"))
    .forEach((events, index) => {
      const icon = iconOf(events, "ticket");
      const items = [item(s("nav.events"), "/events", icon)];
      if (hasItem(events, "/events/locations")) {
        items.push(item(s("nav.venues"), "/events/locations", icon));
      }
      items.push(item(s("nav.eventReport"), "/events/report", icon));
      groups.push({ id: `ticketing-${index}`, label: s("nav.ticketing"), items });
    });
  if (pos) {
    groups.push({
      id: "crm",
      label: s("nav.crm"),
      items: [
        item(s("businessPartners.titlePlural"), "/pos/customers", "users"),
        item(s("nav.engagements"), "/pos/engagements", "users"),
        item(s("nav.tasks"), "/pos/tasks", "users"),
      ],
    });
    if (hasItem(pos, "/pos/products")) {
      groups.push({ id: "catalog", label: s("nav.catalog"), items: [item(s("nav.products"), "/pos/products", "package")] });
    }
    groups.push({ id: "reports", label: s("nav.reports"), items: [item(s("nav.report"), "/pos/report", "chart")] });
  }
  if (options.canManage) {
    // "/manager/websites" has no screen yet: its link stays out until it has one.
    groups.push({
      id: "administration",
      label: s("nav.administration"),
      items: [item(s("nav.companyRegistry"), "/manager", "shield"), item(s("nav.accessRequests"), "/manager/access-requests", "shield")],
    });
  }
  return groups;
}

// How well a navigation url names the current address: -1 when it does not; otherwise the longer
// path wins, and with equal paths the url naming more query parameters.
export function scoreUrl(url: string, pathname: string, search: URLSearchParams): number {
  const at = url.indexOf("?");
  const path = at < 0 ? url : url.slice(0, at);
  const query = new URLSearchParams(at < 0 ? "" : url.slice(at + 1));
  const pathMatches = path === "/" ? pathname === "/" : pathname === path || pathname.startsWith(`${path}/`);
  if (!pathMatches) {
    return -1;
  }
  let count = 0;
  for (const [key, value] of query) {
    if (search.get(key) !== value) {
      return -1;
    }
    count += 1;
  }
  return path.length * 100 + count;
}

export interface ActiveNavigation {
  url: string | null;
  breadcrumb: string[];
}

export function activeNavigation(groups: readonly NavGroup[], pathname: string, searchText: string, settingsTitle: string): ActiveNavigation {
  const search = new URLSearchParams(searchText.startsWith("?") ? searchText.slice(1) : searchText);
  let best = -1;
  let winner: { url: string; parts: string[] } | null = null;
  const consider = (url: string, parts: string[]) => {
    const score = scoreUrl(url, pathname, search);
    // Strictly greater: on a tie the first in navigation order stays.
    if (score > best) {
      best = score;
      winner = { url, parts };
    }
  };
  for (const group of groups) {
    for (const it of group.items) {
      consider(it.url, [group.label, it.title]);
      for (const sub of it.items) {
        consider(sub.url, [group.label, it.title, sub.title]);
      }
    }
  }
  const found = winner as { url: string; parts: string[] } | null;
  if (!found) {
    const underSettings = pathname === "/settings" || pathname.startsWith("/settings/");
    return { url: null, breadcrumb: underSettings ? [settingsTitle] : [] };
  }
  const breadcrumb: string[] = [];
  for (const part of found.parts) {
    if (part !== "" && part !== breadcrumb[breadcrumb.length - 1]) {
      breadcrumb.push(part);
    }
  }
  return { url: found.url, breadcrumb };
}

// The first letters of the first two words, upper case; "?" for an empty name.
export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) {
    return "?";
  }
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toLocaleUpperCase())
    .join("");
}

// The user menu's avatar: "US" for a user whose name gives no initials.
export function userInitials(name: string | null | undefined): string {
  const got = initials(name);
  return got === "?" ? "US" : got;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

// Pages whose narrow header opens the sidebar instead of going back.
export function isRootPage(pathname: string): boolean {
  return pathname === "/" || ["/pos/invoices", "/pos/customers"].some((p) => pathname === p || pathname.startsWith(`${p}/`));
}

// A navigation url as the router's link takes it: the path and the search parameters apart.
export function linkTarget(url: string): { to: string; search: Record<string, string> } {
  const at = url.indexOf("?");
  if (at < 0) {
    return { to: url, search: {} };
  }
  return { to: url.slice(0, at), search: Object.fromEntries(new URLSearchParams(url.slice(at + 1))) };
}

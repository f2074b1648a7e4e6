import { describe, expect, it } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { activeNavigation, badgeText, buildGroups, initials, scoreUrl, userInitials, type Menu, type NavGroup } from "./navigation";

const texts = { settings: translations("settings", "en"), pos: translations("pos", "en") };

const POS = {
  title: "POS",
  url: "/pos",
  icon: "Calculator",
  items: [
    { title: "Invoices", url: "/pos/invoices" },
    { title: "Products", url: "/pos/products" },
  ],
};
const EVENTS = { title: "Events", url: "/events", icon: "Ticket", items: [{ title: "Events", url: "/events" }, { title: "Venues", url: "/events/locations" }] };
const menu = (...subscription: Menu["subscription"][number][]): Menu => ({ free: [{ title: "POS", url: "/pos", items: [{ title: "x", url: "/pos/invoices" }] }], subscription });

const labels = (groups: NavGroup[]) => groups.map((g) => g.label);

describe("the menu → navigation groups", () => {
  it("a POS subscription gives every group in order; Administration only with canManage", () => {
    expect(labels(buildGroups(menu(POS, EVENTS), { canManage: false }, texts))).toEqual([
      "Overview",
      "Sales",
      "Purchases",
      "Bank",
      "Ticketing",
      "CRM",
      "Catalog",
      "Reports",
    ]);
    const managed = buildGroups(menu(POS), { canManage: true }, texts);
    expect(labels(managed).at(-1)).toBe("Administration");
    expect(managed.at(-1)!.items.map((i) => i.url)).toEqual(["/manager", "/manager/access-requests"]);
  });

  it("a menu without the POS entry has no Sales, Purchases, Bank or CRM group; the free list counts for nothing", () => {
    expect(labels(buildGroups(menu(EVENTS), { canManage: false }, texts))).toEqual(["Overview", "Ticketing"]);
    expect(labels(buildGroups(menu(), { canManage: false }, texts))).toEqual(["Overview"]);
  });

  it("one Ticketing group per Events entry, with Venues only where the entry has it", () => {
    const second = { title: "Box office", url: "/events", items: [{ title: "Events", url: "/events" }] };
    const groups = buildGroups(menu(EVENTS, second), { canManage: false }, texts).filter((g) => g.label === "Ticketing");
    expect(groups.map((g) => g.items.map((i) => i.url))).toEqual([
      ["/events", "/events/locations", "/events/report"],
      ["/events", "/events/report"],
    ]);
  });

  it("a POS entry without invoices gives CRM and Reports but no Sales; without products no Catalog", () => {
    const bare = { title: "POS", url: "/pos", items: [{ title: "Customers", url: "/pos/customers" }] };
    expect(labels(buildGroups(menu(bare), { canManage: false }, texts))).toEqual(["Overview", "CRM", "Reports"]);
  });

  it("the entry's icon name picks the picture, an unknown one the group's own", () => {
    const groups = buildGroups(menu(POS, EVENTS), { canManage: false }, texts);
    expect(groups.find((g) => g.id === "sales")!.items[0]!.icon).toBe("calculator");
    expect(groups.find((g) => g.id === "ticketing-0")!.items[0]!.icon).toBe("ticket");
  });

  it("no menu, no groups", () => {
    expect(buildGroups(null, { canManage: true }, texts)).toEqual([]);
  });
});

describe("the active item and the breadcrumb", () => {
  const groups = buildGroups(menu(POS, EVENTS), { canManage: true }, texts);
  const at = (href: string) => {
    const [path, query = ""] = href.split("?");
    return activeNavigation(groups, path!, query, "Settings");
  };

  it.each([
    ["/pos/invoices?direction=sales&documentKind=fiscal", "/pos/invoices?direction=sales&documentKind=fiscal", ["Sales", "Invoices", "Fiscal Receipt"]],
    ["/pos/invoices?documentKind=fiscal&direction=sales&page=2", "/pos/invoices?direction=sales&documentKind=fiscal", ["Sales", "Invoices", "Fiscal Receipt"]],
    ["/pos/invoices?direction=sales", "/pos/invoices?direction=sales", ["Sales", "Invoices"]],
    ["/pos/invoices?direction=purchase", "/pos/invoices?direction=purchase", ["Purchases", "Bills"]],
    ["/pos/invoices", null, []],
    ["/pos/invoices?documentKind=fiscal", null, []],
    ["/", "/", ["Overview", "Dashboard"]],
    ["/pos/customers/p-1", "/pos/customers", ["CRM", "Business Partners"]],
    ["/pos/customersX", null, []],
    ["/manager/access-requests", "/manager/access-requests", ["Administration", "Access requests"]],
    ["/settings/members", null, ["Settings"]],
    ["/ai", null, []],
  ])("%s", (href, url, breadcrumb) => {
    expect(at(href)).toEqual({ url, breadcrumb });
  });

  it("a tie goes to the first in navigation order", () => {
    const entry = (label: string): NavGroup => ({ id: label, label, items: [{ title: "Events", url: "/events", icon: "ticket", isActive: false, items: [] }] });
    expect(activeNavigation([entry("First"), entry("Second")], "/events/e-1", "", "Settings").breadcrumb).toEqual(["First", "Events"]);
    expect(activeNavigation([entry("Second"), entry("First")], "/events/e-1", "", "Settings").breadcrumb).toEqual(["Second", "Events"]);
  });

  it("a part equal to the one before it is left out", () => {
    const same: NavGroup[] = [{ id: "x", label: "Events", items: [{ title: "Events", url: "/events", icon: "ticket", isActive: false, items: [] }] }];
    expect(activeNavigation(same, "/events", "", "Settings").breadcrumb).toEqual(["Events"]);
  });

  it.each([
    ["/pos/invoices?direction=sales", "/pos/invoices", "direction=sales", 1301],
    ["/pos/invoices?direction=sales", "/pos/invoices", "", -1],
    ["/pos/invoices?direction=sales", "/pos/invoices", "direction=purchase", -1],
    ["/", "/pos", "", -1],
    ["/", "/", "x=1", 100],
  ])("score of %s on %s?%s is %i", (url, path, query, score) => {
    expect(scoreUrl(url, path, new URLSearchParams(query))).toBe(score);
  });
});

describe("initials and badges", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["olivera", "O"],
    ["Olivera Vlasnik Petrović", "OV"],
    ["šime ćirić", "ŠĆ"],
  ])("initials of %j: %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it("a user without initials shows US", () => {
    expect(userInitials(null)).toBe("US");
    expect(userInitials("")).toBe("US");
    expect(userInitials("Milan Član")).toBe("MČ");
  });

  it.each([
    [0, "0"],
    [99, "99"],
    [100, "99+"],
  ])("badge %i: %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";

import type { NavGroup } from "../navigation/navigation";
import { hasUrl, invoiceTitle, isPaletteShortcut, matchPages, normalise, pageEntries, shortcutLabel, showsNewTask } from "./palette";

const groups: NavGroup[] = [
  {
    id: "pos",
    label: "Prodaja",
    items: [
      { title: "Računi", url: "/pos/invoices", icon: "receipt", isActive: false, items: [{ title: "Izlazni", url: "/pos/invoices?direction=sales" }] },
      { title: "Proizvodi", url: "/pos/products", icon: "package", isActive: false, items: [] },
      { title: "Izveštaj prodaje", url: "/pos/report", icon: "chart", isActive: false, items: [] },
    ],
  },
  { id: "sef", label: "SEF e-fakture", items: [{ title: "Ulazne", url: "/pos/invoices?direction=purchase", icon: "fileText", isActive: false, items: [] }, { title: "Računi", url: "/pos/invoices", icon: "receipt", isActive: false, items: [] }] },
];
const settings = [
  { path: "/settings/efaktura", label: "SEF", icon: "FileText" },
  { path: "/settings/organization", label: "Organizacija", icon: "Building2" },
  { path: "/settings/security", label: "Bezbednost", icon: "Lock" },
];
const entries = pageEntries(groups, settings, "Podešavanja");

describe("normalising", () => {
  it.each([
    ["Računi", "racuni"],
    ["ĐORĐE", "djordje"],
    ["  Šifra žiro ", "sifra ziro"],
    ["Ćevapi", "cevapi"],
  ])("%j → %j", (text, out) => expect(normalise(text)).toBe(out));
});

describe("page entries", () => {
  it("lists items, sub-items as Item › Sub, then settings, each url once", () => {
    expect(entries.map((e) => [e.title, e.section])).toEqual([
      ["Računi", "Prodaja"],
      ["Računi › Izlazni", "Prodaja"],
      ["Proizvodi", "Prodaja"],
      ["Izveštaj prodaje", "Prodaja"],
      ["Ulazne", "SEF e-fakture"],
      ["SEF", "Podešavanja"],
      ["Organizacija", "Podešavanja"],
      ["Bezbednost", "Podešavanja"],
    ]);
  });
});

describe("matching", () => {
  it.each([
    ["racuni", ["Računi", "Računi › Izlazni"]],
    ["RAČUNI izl", ["Računi › Izlazni"]],
    // The settings page named SEF first (its title starts with the word), then the group's page.
    ["sef", ["SEF", "Ulazne"]],
    // Only the section holds the word, except the report, whose title holds it too.
    ["prodaj", ["Izveštaj prodaje", "Računi", "Računi › Izlazni", "Proizvodi"]],
    ["izvestaj", ["Izveštaj prodaje"]],
    ["nothing here", []],
  ])("%j finds %j", (query, titles) => {
    expect(matchPages(entries, query).map((e) => e.title)).toEqual(titles);
  });

  it("keeps the entry order among equal scores and gives at most 8", () => {
    const many = pageEntries([{ id: "g", label: "Grupa", items: Array.from({ length: 12 }, (_, i) => ({ title: `Stavka ${i}`, url: `/x/${i}`, icon: "home" as const, isActive: false, items: [] })) }], [], "S");
    expect(matchPages(many, "stavka").map((e) => e.url)).toEqual(["/x/0", "/x/1", "/x/2", "/x/3", "/x/4", "/x/5", "/x/6", "/x/7"]);
    expect(matchPages(many, "grupa")).toHaveLength(8);
    expect(matchPages(many, "")).toHaveLength(8);
  });

  it("scores 0 for a title starting with the first word, 1 for all words in the title, 2 otherwise", () => {
    const three = pageEntries([{ id: "g", label: "Kasa", items: [
      { title: "Novi kasa račun", url: "/2", icon: "home", isActive: false, items: [] },
      { title: "Račun", url: "/3", icon: "home", isActive: false, items: [] },
      { title: "Kasa račun", url: "/1", icon: "home", isActive: false, items: [] },
    ] }], [], "S");
    expect(matchPages(three, "kasa racun").map((e) => e.url)).toEqual(["/1", "/2", "/3"]);
  });
});

describe("palette helpers", () => {
  it.each([
    [{ key: "k", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, true],
    [{ key: "K", ctrlKey: false, metaKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "k", ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, false],
    [{ key: "k", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, false],
    [{ key: "k", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, false],
  ])("%o opens the palette: %s", (event, opens) => expect(isPaletteShortcut(event)).toBe(opens));

  it("labels the shortcut by platform, shows New task by its name, and finds the menu's urls", () => {
    expect([shortcutLabel(true), shortcutLabel(false)]).toEqual(["⌘K", "Ctrl K"]);
    expect([showsNewTask("", "Novi zadatak"), showsNewTask("zad", "Novi zadatak"), showsNewTask("rac", "Novi zadatak")]).toEqual([true, true, false]);
    expect([hasUrl(groups, "/pos/invoices"), hasUrl(groups, "/pos/customers"), hasUrl(groups, "/pos/report"), hasUrl(groups, "/pos")]).toEqual([true, false, true, false]);
    const texts = { draft: "Draft", noNumber: "No number" };
    expect([invoiceTitle({ documentNumber: "F-1" }, texts), invoiceTitle({ state: "draft" }, texts), invoiceTitle({ sefInvoiceId: 77 }, texts), invoiceTitle({}, texts)]).toEqual(["F-1", "Draft", "SEF 77", "No number"]);
  });
});

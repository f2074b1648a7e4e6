import { afterEach, describe, expect, it, vi } from "vitest";

import { setForwarder } from "../bridge/logger";
import type { LocaleCatalog } from "./catalog";
import { MessageSource } from "./messages";

const en: LocaleCatalog = {
  pos: {
    openInvoices: "{count, plural, =0 {no open invoices} one {# open invoice} other {# open invoices}}",
    invoices: { title: "Invoices" },
    broken: "{count, plural, one {# x}",
    search: "Search {entity}...",
  },
  settings: { members: { inviteHint: "Nobody here yet. <add>Invite a member</add> to start." } },
};
const sr: LocaleCatalog = {
  pos: { items: "{count, plural, one {# stavka} few {# stavke} other {# stavki}}" },
};

afterEach(() => {
  setForwarder(undefined);
  vi.restoreAllMocks();
});

describe("messages", () => {
  it.each([
    [0, "no open invoices"],
    [1, "1 open invoice"],
    [2, "2 open invoices"],
  ])("English %i is %j", (count, text) => {
    expect(new MessageSource("en", en).translator("pos")("openInvoices", { count })).toBe(text);
  });

  it.each([
    [1, "1 stavka"],
    [2, "2 stavke"],
    [5, "5 stavki"],
    [11, "11 stavki"],
    [21, "21 stavka"],
    [22, "22 stavke"],
    [25, "25 stavki"],
  ])("Serbian %i is %j", (count, text) => {
    expect(new MessageSource("sr", sr).translator("pos")("items", { count })).toBe(text);
  });

  it("inserts values and keeps rich-text tags for the caller", () => {
    const t = new MessageSource("en", en).translator("settings");
    expect(new MessageSource("en", en).translator("pos")("search", { entity: "products" })).toBe("Search products...");
    expect(t.parts<{ link: string }>("members.inviteHint", { add: (parts) => ({ link: parts.join("") }) })).toEqual([
      "Nobody here yet. ",
      { link: "Invite a member" },
      " to start.",
    ]);
    expect(t.has("members.inviteHint")).toBe(true);
    expect(t.has("members")).toBe(false);
  });

  it.each([
    ["a missing key", "nothing.here", "pos.nothing.here", /missing message pos\.nothing\.here \(en\)/],
    ["a group", "invoices", "pos.invoices", /pos\.invoices names a group of messages/],
    ["a broken message", "broken", "pos.broken", /message pos\.broken cannot be read \(en\)/],
    ["a missing value", "search", "pos.search", /message pos\.search could not be formatted \(en\)/],
  ])("%s shows the fallback and writes one console error, also forwarded", (_name, key, fallback, line) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const forwarded: string[] = [];
    setForwarder((level, text) => forwarded.push(`${level} ${text}`));
    const t = new MessageSource("en", en).translator("pos");
    expect(t(key)).toBe(fallback);
    expect(t(key)).toBe(fallback);
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0]?.[0])).toMatch(line);
    expect(forwarded).toHaveLength(1);
    expect(forwarded[0]).toMatch(/^error \[i18n\] /);
  });

  it("a namespace the catalog lacks shows the fallback", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(new MessageSource("en", en).translator("website")("title")).toBe("website.title");
  });
});

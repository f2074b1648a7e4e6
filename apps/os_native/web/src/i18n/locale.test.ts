// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  addLocale,
  cookieValue,
  currentLocale,
  formattingLocale,
  localeDisplayName,
  localeFor,
  localeHeaders,
  stripLocale,
  switchedLocation,
  switchLocale,
  syncLocaleCookie,
} from "./locale";

function clearCookies(): void {
  for (const part of document.cookie.split(";")) {
    const name = part.split("=")[0]?.trim();
    if (name) {
      document.cookie = `${name}=; path=/; max-age=0`;
    }
  }
}

afterEach(() => {
  clearCookies();
  window.history.replaceState(null, "", "/");
});

describe("the locale of a path", () => {
  it.each([
    ["/", "", "sr"],
    ["/en", "", "en"],
    ["/en/", "", "en"],
    ["/en/pos/invoices", "", "en"],
    ["/EN/pos", "", "sr"],
    ["/sr/pos", "", "sr"],
    ["/xx/pos", "", "sr"],
    ["/eng/pos", "", "sr"],
    ["/pos", "locale=en", "sr"],
    ["/api/x", "locale=en", "en"],
    ["/api", "theme=dark; locale=en", "en"],
    ["/dashboard", "locale=en", "en"],
    ["/api/x", "locale=xx", "sr"],
    ["/api/x", "locale=EN", "sr"],
    ["/api/x", "", "sr"],
    ["/en/api/x", "", "en"],
  ])("%s with cookies %j is %s", (path, cookies, locale) => {
    expect(localeFor(path, cookies)).toBe(locale);
  });

  it("reads the window's path and cookie", () => {
    window.history.replaceState(null, "", "/en/pos");
    expect(currentLocale()).toBe("en");
    document.cookie = "locale=en; path=/";
    window.history.replaceState(null, "", "/api/x");
    expect(currentLocale()).toBe("en");
    window.history.replaceState(null, "", "/pos");
    expect(currentLocale()).toBe("sr");
  });

  it("reads a cookie among others, value decoded", () => {
    expect(cookieValue("a=1; locale=en; b=2", "locale")).toBe("en");
    expect(cookieValue("xlocale=en", "locale")).toBeUndefined();
  });
});

describe("URL rewrites", () => {
  it.each([
    ["/en", "/"],
    ["/en/", "/"],
    ["/en/pos?direction=sales#top", "/pos?direction=sales#top"],
    ["/sr/pos", "/sr/pos"],
    ["/EN/pos", "/EN/pos"],
    ["/xx/pos", "/xx/pos"],
    ["/pos", "/pos"],
    ["/api/en", "/api/en"],
  ])("stripLocale(%j) is %j", (url, out) => {
    expect(stripLocale(url)).toBe(out);
  });

  it("stripLocale keeps a URL object's origin, query and fragment", () => {
    expect(stripLocale(new URL("torvik://localhost/en/pos?x=1#y")).href).toBe("torvik://localhost/pos?x=1#y");
  });

  it.each([
    ["/", "en", "/en"],
    ["/pos", "en", "/en/pos"],
    ["/pos?direction=sales#top", "en", "/en/pos?direction=sales#top"],
    ["/en/pos", "en", "/en/pos"],
    ["/api/x", "en", "/api/x"],
    ["/dashboard", "en", "/dashboard"],
    ["/pos", "sr", "/pos"],
    ["/", "sr", "/"],
  ] as const)("addLocale(%j) under %s is %j", (url, locale, out) => {
    expect(addLocale(url, locale)).toBe(out);
  });
});

describe("switchLocale", () => {
  it.each([
    ["/en/pos/invoices", "?direction=sales", "#top", "sr", "/pos/invoices?direction=sales#top"],
    ["/pos/invoices", "?direction=sales", "#top", "en", "/en/pos/invoices?direction=sales#top"],
    ["/en", "", "", "sr", "/"],
    ["/", "", "", "en", "/en"],
    ["/sr/pos", "", "", "en", "/en/pos"],
  ] as const)("%s%s%s to %s loads %s", (pathname, search, hash, target, out) => {
    expect(switchedLocation({ pathname, search, hash }, target)).toBe(out);
  });

  it("writes the cookie and loads the new address as a new page", () => {
    window.history.replaceState(null, "", "/en/pos/invoices?direction=sales#top");
    const assign = vi.fn();
    const location = { pathname: window.location.pathname, search: window.location.search, hash: window.location.hash, assign };
    expect(switchLocale("sr", location as unknown as Location)).toBe(true);
    expect(assign).toHaveBeenCalledWith("/pos/invoices?direction=sales#top");
    expect(cookieValue(document.cookie, "locale")).toBe("sr");
  });

  it.each(["en", "EN", "xx"])("does nothing for %j on an English page", (target) => {
    window.history.replaceState(null, "", "/en/pos");
    const assign = vi.fn();
    expect(switchLocale(target, { pathname: "/en/pos", search: "", hash: "", assign } as unknown as Location)).toBe(false);
    expect(assign).not.toHaveBeenCalled();
    expect(document.cookie).toBe("");
  });
});

describe("the cookie, the header and the formatting", () => {
  it("syncLocaleCookie writes the cookie only when it differs", () => {
    window.history.replaceState(null, "", "/en/pos");
    const writes = vi.spyOn(document, "cookie", "set");
    syncLocaleCookie();
    expect(writes.mock.calls).toEqual([["locale=en; path=/; max-age=31536000; SameSite=Lax"]]);
    syncLocaleCookie();
    expect(writes).toHaveBeenCalledTimes(1);
  });

  it("formats Serbian as sr-Latn and sends the locale in x-app-locale", () => {
    expect(formattingLocale("sr")).toBe("sr-Latn");
    expect(formattingLocale("en")).toBe("en");
    expect(localeHeaders("en")).toEqual({ "x-app-locale": "en" });
    window.history.replaceState(null, "", "/pos");
    expect(localeHeaders()).toEqual({ "x-app-locale": "sr" });
  });

  it.each([
    ["sr", "Srpski"],
    ["en", "English"],
    ["de", "Deutsch"],
    ["it", "IT"],
  ])("the menu names %s %j", (code, name) => {
    expect(localeDisplayName(code)).toBe(name);
  });
});

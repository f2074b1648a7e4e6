// The current locale and how it travels: the first path segment ("/en/..."; Serbian, the default, is
// never written), the "locale" cookie for paths the router does not own, and the "x-app-locale" header.
import { cookies } from "../core/storageKeys";

export const LOCALES = ["sr", "en"] as const;
export type Locale = (typeof LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "sr";
export const LOCALE_HEADER = "x-app-locale";

// The language menu's names; another supported code would show as its upper-case form.
const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  sr: "Srpski",
  en: "English",
  es: "Español",
  fr: "Français",
  de: "Deutsch",
};

export function localeDisplayName(code: string): string {
  return DISPLAY_NAMES[code] ?? code.toUpperCase();
}

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

// Paths under these first segments are not the router's: their locale comes from the cookie.
const COOKIE_SEGMENTS = new Set(["api", "dashboard"]);

function firstSegment(pathname: string): string {
  return pathname.split("/")[1] ?? "";
}

function followsCookie(pathname: string): boolean {
  return COOKIE_SEGMENTS.has(firstSegment(pathname));
}

// A first segment that names a locale other than the default: two lower-case letters, supported.
function localeSegment(pathname: string): Locale | undefined {
  const segment = firstSegment(pathname);
  return /^[a-z]{2}$/.test(segment) && isLocale(segment) && segment !== DEFAULT_LOCALE ? segment : undefined;
}

export function cookieValue(cookieHeader: string, name: string): string | undefined {
  for (const part of cookieHeader.split(";")) {
    const eq = part.indexOf("=");
    if (eq > 0 && part.slice(0, eq).trim() === name) {
      return decodeURIComponent(part.slice(eq + 1).trim());
    }
  }
  return undefined;
}

// The locale of a page at this path with these cookies.
export function localeFor(pathname: string, cookieHeader: string): Locale {
  if (followsCookie(pathname)) {
    const fromCookie = cookieValue(cookieHeader, cookies.locale.name);
    return isLocale(fromCookie) ? fromCookie : DEFAULT_LOCALE;
  }
  return localeSegment(pathname) ?? DEFAULT_LOCALE;
}

export function currentLocale(): Locale {
  if (typeof window === "undefined") {
    return DEFAULT_LOCALE;
  }
  return localeFor(window.location.pathname, document.cookie);
}

// A path with its query and fragment, split so the path alone can be rewritten.
function splitPath(url: string): [string, string] {
  const at = url.search(/[?#]/);
  return at < 0 ? [url, ""] : [url.slice(0, at), url.slice(at)];
}

function rewrite<T extends string | URL>(url: T, change: (pathname: string) => string): T {
  if (url instanceof URL) {
    const out = new URL(url.href);
    out.pathname = change(url.pathname);
    return out as T;
  }
  const [path, rest] = splitPath(url);
  return (change(path) + rest) as T;
}

// The router's inbound rewrite: "/en/pos" is the route "/pos".
export function stripLocale<T extends string | URL>(url: T): T {
  return rewrite(url, (pathname) => {
    if (followsCookie(pathname) || localeSegment(pathname) === undefined) {
      return pathname;
    }
    const rest = pathname.slice(1 + firstSegment(pathname).length);
    return rest === "" ? "/" : rest;
  });
}

// The router's outbound rewrite: under "en", "/" is "/en" and "/pos" is "/en/pos".
export function addLocale<T extends string | URL>(url: T, locale: Locale = currentLocale()): T {
  return rewrite(url, (pathname) => {
    if (locale === DEFAULT_LOCALE || followsCookie(pathname) || localeSegment(pathname) === locale) {
      return pathname;
    }
    return pathname === "/" || pathname === "" ? `/${locale}` : `/${locale}${pathname}`;
  });
}

export function setLocaleCookie(locale: Locale): void {
  const c = cookies.locale;
  document.cookie = `${c.name}=${locale}; path=${c.path}; max-age=${c.maxAgeSeconds}; SameSite=Lax`;
}

export function syncLocaleCookie(locale: Locale = currentLocale()): void {
  if (typeof document === "undefined") {
    return;
  }
  if (cookieValue(document.cookie, cookies.locale.name) !== locale) {
    setLocaleCookie(locale);
  }
}

// The address a switch to target loads: any locale segment removed, the target's put in front (none
// for the default), the query and the fragment kept.
export function switchedLocation(location: { pathname: string; search: string; hash: string }, target: Locale): string {
  const segment = firstSegment(location.pathname);
  let path = isLocale(segment) ? location.pathname.slice(1 + segment.length) : location.pathname;
  if (path === "") {
    path = "/";
  }
  if (target !== DEFAULT_LOCALE) {
    path = path === "/" ? `/${target}` : `/${target}${path}`;
  }
  return path + location.search + location.hash;
}

// The language menu: a full reload in the target locale. An unsupported target changes nothing.
export function switchLocale(target: string, location: Location = window.location): boolean {
  if (!isLocale(target) || target === currentLocale()) {
    return false;
  }
  setLocaleCookie(target);
  location.assign(switchedLocation(location, target));
  return true;
}

// The locale for the platform's date and number formatting.
export function formattingLocale(locale: Locale = currentLocale()): string {
  return locale === "sr" ? "sr-Latn" : locale;
}

// The header every API request carries.
export function localeHeaders(locale: Locale = currentLocale()): Record<string, string> {
  return { [LOCALE_HEADER]: locale };
}

// Who talks to the organisation's fiscal device: the back end ("server"), or this till through the
// desktop program's SDC proxy ("desktop") when the device sits on this machine or its local network.
import type { SdcRequestArgs, SdcResponse } from "../bridge/commands";
import { logger } from "../bridge/logger";
import type { Locale } from "../i18n/locale";

export type Route = "desktop" | "server";

// What the route reads of the organisation's fiscalization settings.
export interface RouteSettings {
  sdcType?: string | null | undefined;
  apiEndpoint?: string | null | undefined;
}

// The two operations the desktop program's SDC proxy offers (NativeSdcTransport in the program).
export interface SdcTransport {
  configure(endpoint: string): Promise<unknown>;
  request(args: SdcRequestArgs): Promise<SdcResponse>;
}

let transport: SdcTransport | null = null;

// Once at start-up inside the desktop program; a plain browser never has one.
export function registerSdcTransport(next: SdcTransport | null): void {
  transport = next;
}

export function sdcTransport(): SdcTransport | null {
  return transport;
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

function isLocalIpv4(host: string): boolean | null {
  const m = IPV4.exec(host);
  if (!m) {
    return null;
  }
  const parts = m.slice(1).map(Number);
  if (parts.some((p) => p > 255)) {
    return null;
  }
  const [a, b] = parts as [number, number, number, number];
  return a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
}

function isLocalIpv6(host: string): boolean | null {
  let h = host.replace(/^\[/, "").replace(/\]$/, "").toLowerCase();
  if (!h.includes(":")) {
    return null;
  }
  h = h.split("%")[0] ?? "";
  if (h === "::1" || h === "::") {
    return true;
  }
  const first = h.split(":")[0] ?? "";
  if (!/^[0-9a-f]{2,4}$/.test(first)) {
    return false;
  }
  return first.startsWith("fc") || first.startsWith("fd") || (first.length >= 3 && /^fe[89ab]/.test(first));
}

// Whether the address names this machine or a private network: only a till there can reach it.
export function isLocalEndpoint(endpoint: string | null | undefined): boolean {
  const trimmed = (endpoint ?? "").trim();
  if (trimmed === "") {
    return false;
  }
  let url: URL;
  try {
    url = new URL(SCHEME.test(trimmed) ? trimmed : `http://${trimmed}`);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    return false;
  }
  const host = url.hostname.trim().toLowerCase().replace(/\.$/, "");
  if (host === "") {
    return false;
  }
  const v4 = isLocalIpv4(host);
  if (v4 !== null) {
    return v4;
  }
  const v6 = isLocalIpv6(host);
  if (v6 !== null) {
    return v6;
  }
  return host === "localhost" || [".localhost", ".local", ".home.arpa"].some((suffix) => host.endsWith(suffix));
}

export function routeFor(endpoint: string | null | undefined, sdcType: string | null | undefined): Route {
  if (sdcType === "v-sdc") {
    return "server";
  }
  return isLocalEndpoint(endpoint) ? "desktop" : "server";
}

const ROUTE_SCOPE = "sdc.route";
let lastDecision: string | null = null;

// For tests: forget the last logged decision.
export function resetRouteLog(): void {
  lastDecision = null;
}

// True exactly when a transport is registered and the route is "desktop"; a decision is logged only
// when it differs from the previous call's.
export function usesDesktopRoute(settings: RouteSettings | null | undefined): boolean {
  const endpoint = (settings?.apiEndpoint ?? "").trim() || "(none)";
  const sdcType = settings?.sdcType || "(none)";
  const hasTransport = transport !== null;
  const route = routeFor(settings?.apiEndpoint, settings?.sdcType);
  const key = JSON.stringify([endpoint, sdcType, hasTransport, route]);
  if (key !== lastDecision) {
    lastDecision = key;
    if (hasTransport && route === "desktop") {
      logger.info(ROUTE_SCOPE, `${endpoint} is reachable only from this machine — device calls run here`, { sdcType });
    } else if (!hasTransport) {
      logger.info(ROUTE_SCOPE, `no native transport on this build — device calls stay on the server (${endpoint})`);
    } else {
      logger.warn(
        ROUTE_SCOPE,
        `${endpoint} looks reachable from the server, so device calls stay there. A local device (127.0.0.1, 10.x, 172.16-31.x, 192.168.x, *.local) must be set as the organization's SDC endpoint under Settings → Fiscalization for this till to dial it.`,
        { sdcType, route },
      );
    }
  }
  return hasTransport && route === "desktop";
}

// The path of a device call relative to the configured endpoint, whatever part of the device's API
// path the endpoint already carries.
export function devicePath(base: string, path: string, version = "v3"): string {
  const b = base.replace(/\/+$/, "").toLowerCase();
  const v = version.replace(/^\/+|\/+$/g, "");
  const p = path.replace(/^\/+/, "");
  const vl = v.toLowerCase();
  const pl = p.toLowerCase();
  if (b.endsWith(`/${vl}/${pl}`)) {
    return "";
  }
  if (b.endsWith(`/api/${vl}`) || b.endsWith(`/${vl}`)) {
    return p;
  }
  if (b.endsWith("/api")) {
    return `${v}/${p}`;
  }
  return `api/${v}/${p}`;
}

export function acceptLanguage(locale: Locale | string): "sr-Cyrl-RS" | "en-US" {
  return locale === "sr" ? "sr-Cyrl-RS" : "en-US";
}

function sameEndpoint(a: string, b: string): boolean {
  const norm = (s: string) => s.trim().replace(/\/+$/, "").toLowerCase();
  return norm(a) !== "" && norm(a) === norm(b);
}

// The back end names the device the till posts to; the till dials only an address on its own network
// or the organisation's saved one, never another address a prepared request names.
export function isAllowedDeviceEndpoint(endpoint: string, savedEndpoint: string | null | undefined): boolean {
  return isLocalEndpoint(endpoint) || sameEndpoint(endpoint, savedEndpoint ?? "");
}

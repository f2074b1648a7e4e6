import { afterEach, describe, expect, it, vi } from "vitest";

import { setForwarder } from "../bridge/logger";
import {
  acceptLanguage,
  devicePath,
  isAllowedDeviceEndpoint,
  isLocalEndpoint,
  registerSdcTransport,
  resetRouteLog,
  routeFor,
  usesDesktopRoute,
  type SdcTransport,
} from "./route";

const fakeTransport: SdcTransport = { configure: async () => undefined, request: async () => ({ status: 200, ok: true, body: {}, text: "{}" }) };

describe("isLocalEndpoint", () => {
  it.each([
    ["127.0.0.1:8989", true],
    ["http://127.0.0.1:8989", true],
    ["http://[fe80::1]:8080", true],
    ["http://[fd12::5]", true],
    ["http://[fc00::1]", true],
    ["http://[::1]:8989", true],
    ["https://esdc.shop.local", true],
    ["localhost.", true],
    ["http://till.localhost", true],
    ["http://esdc.home.arpa", true],
    ["http://10.1.2.3", true],
    ["http://172.16.0.1", true],
    ["http://172.31.255.255", true],
    ["http://192.168.1.20:8989/api/v3", true],
    ["http://169.254.10.10", true],
    ["HTTPS://LOCALHOST", true],
    ["http://172.32.0.1", false],
    ["http://172.15.255.255", false],
    ["ftp://127.0.0.1", false],
    ["10.example.com", false],
    ["https://vsdc.example", false],
    ["http://[2001:db8::1]", false],
    ["http://[fe00::1]", false],
    ["http://8.8.8.8", false],
    ["", false],
    ["   ", false],
    ["http://", false],
  ])("%j → %s", (endpoint, local) => {
    expect(isLocalEndpoint(endpoint)).toBe(local);
  });
});

describe("the route", () => {
  afterEach(() => {
    registerSdcTransport(null);
    resetRouteLog();
    setForwarder(undefined);
  });

  it.each([
    ["http://127.0.0.1:8989", "v-sdc", "server"],
    ["http://127.0.0.1:8989", "e-sdc", "desktop"],
    ["http://127.0.0.1:8989", null, "desktop"],
    ["https://vsdc.example", "e-sdc", "server"],
    [null, "e-sdc", "server"],
  ] as const)("%s with %s → %s", (endpoint, sdcType, route) => {
    expect(routeFor(endpoint, sdcType)).toBe(route);
  });

  it("takes the server route without a transport, and logs a decision only when it changes", () => {
    const lines: string[] = [];
    setForwarder((level, line) => lines.push(`${level} ${line}`));
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const local = { sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" };
    expect(usesDesktopRoute(local)).toBe(false);
    expect(usesDesktopRoute(local)).toBe(false);
    registerSdcTransport(fakeTransport);
    expect(usesDesktopRoute(local)).toBe(true);
    expect(usesDesktopRoute(local)).toBe(true);
    expect(usesDesktopRoute({ sdcType: "e-sdc", apiEndpoint: "https://vsdc.example" })).toBe(false);
    expect(lines).toEqual([
      "info [sdc.route] no native transport on this build — device calls stay on the server (http://127.0.0.1:8989)",
      'info [sdc.route] http://127.0.0.1:8989 is reachable only from this machine — device calls run here — {"sdcType":"e-sdc"}',
      expect.stringMatching(/^warn \[sdc\.route\] https:\/\/vsdc\.example looks reachable from the server, so device calls stay there\. .*"route":"server"/),
    ]);
  });
});

describe("devicePath", () => {
  it.each([
    ["http://192.168.1.20:8989/api/v3/invoices", "invoices", ""],
    ["http://192.168.1.20:8989/API/V3/Invoices/", "invoices", ""],
    ["http://192.168.1.20:8989/api", "invoices", "v3/invoices"],
    ["http://192.168.1.20:8989/v3", "invoices", "invoices"],
    ["http://192.168.1.20:8989/api/v3/", "invoices", "invoices"],
    ["http://127.0.0.1:8989", "invoices", "api/v3/invoices"],
    ["http://127.0.0.1:8989", "status", "api/v3/status"],
    ["http://127.0.0.1:8989", "/pin", "api/v3/pin"],
  ])("%s + %s → %j", (base, path, expected) => {
    expect(devicePath(base, path)).toBe(expected);
  });
});

describe("the device call's language and address", () => {
  it("asks for Cyrillic Serbian under sr and US English otherwise", () => {
    expect(acceptLanguage("sr")).toBe("sr-Cyrl-RS");
    expect(acceptLanguage("en")).toBe("en-US");
  });

  it.each([
    ["http://192.168.1.20:8989", null, true],
    ["https://esdc.partner.example", "https://esdc.partner.example/", true],
    ["https://esdc.partner.example", "https://vsdc.example", false],
    ["https://esdc.partner.example", null, false],
  ])("dials %s with %s saved: %s", (endpoint, saved, allowed) => {
    expect(isAllowedDeviceEndpoint(endpoint, saved)).toBe(allowed);
  });
});

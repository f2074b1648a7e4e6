import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SdcRequestArgs, SdcResponse } from "../bridge/commands";
import { setForwarder } from "../bridge/logger";
import {
  blockReason,
  NO_TRANSPORT,
  offlineReadiness,
  reportDeviceStatus,
  resetDeviceStatusReporter,
  startDeviceStatusReporter,
  verifyPin,
  verifyPinOffline,
  verifyPinOnDevice,
  type ReporterDeps,
  type StatusQueryState,
  type StatusSettings,
} from "./deviceStatus";
import type { SdcTransport } from "./route";

const LOCAL = "http://127.0.0.1:8989";
const E_SDC: StatusSettings = { sdcType: "e-sdc", apiEndpoint: LOCAL };

function fakeTransport(answer: (args: SdcRequestArgs) => SdcResponse) {
  const requests: SdcRequestArgs[] = [];
  const transport: SdcTransport = {
    configure: async () => "ok",
    request: async (args) => {
      requests.push(args);
      return answer(args);
    },
  };
  return { transport, requests };
}

const STATUS_BODY = { cardConnected: true, isPinRequired: false, uid: "TORVIK01" };
const ok = (body: unknown): SdcResponse => ({ status: 200, ok: true, body, text: JSON.stringify(body) });

let lines: string[] = [];
beforeEach(() => {
  lines = [];
  setForwarder((_level, line) => void lines.push(line));
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  setForwarder(undefined);
  vi.restoreAllMocks();
  resetDeviceStatusReporter();
});

describe("the block reason", () => {
  const loaded = (data: StatusQueryState["data"]): StatusQueryState => ({ isLoading: false, isFetching: false, data });
  const at = "2026-12-28T10:00:00.000Z";
  it.each<[string, StatusQueryState, StatusSettings | null, string | null]>([
    ["still loading", { isLoading: true, isFetching: true, data: undefined }, E_SDC, "loading"],
    ["no data yet", loaded(undefined), E_SDC, "loading"],
    ["SDC_NOT_CONFIGURED", loaded({ fetchedAt: at, error: { code: "SDC_NOT_CONFIGURED", message: "x" } }), E_SDC, "not_configured"],
    ["another error", loaded({ fetchedAt: at, reachable: true, error: { code: "SDC_TIMEOUT", message: "x" } }), E_SDC, "unreachable"],
    ["reachable false", loaded({ fetchedAt: at, reachable: false, status: {} }), E_SDC, "unreachable"],
    ["v-sdc with the PIN required", loaded({ fetchedAt: at, reachable: true, status: { isPinRequired: true } }), { sdcType: "v-sdc" }, null],
    ["a certificate without a type", loaded({ fetchedAt: at, reachable: true, status: { isPinRequired: true } }), { sdcType: null, hasCertificate: true }, null],
    ["the PIN required", loaded({ fetchedAt: at, reachable: true, status: { isPinRequired: true, cardConnected: false } }), E_SDC, "pin_required"],
    ["no card", loaded({ fetchedAt: at, reachable: true, status: { isPinRequired: false, cardConnected: false } }), E_SDC, "card_disconnected"],
    ["ready", loaded({ fetchedAt: at, reachable: true, status: STATUS_BODY }), E_SDC, null],
  ])("%s", (_name, query, settings, reason) => {
    expect(blockReason(query, settings)).toBe(reason);
  });

  it.each([
    [{ reachable: false, cardPresent: true, pinRequired: false }, "unreachable"],
    [{ reachable: true, cardPresent: false, pinRequired: true }, "card_disconnected"],
    [{ reachable: true, cardPresent: true, pinRequired: true }, "pin_required"],
    [{ reachable: true, cardPresent: true, pinRequired: false }, "ready"],
  ])("offline readiness of %o is %s", (local, readiness) => {
    expect(offlineReadiness(local)).toBe(readiness);
  });
});

describe("the PIN on the device", () => {
  const pinAnswer = (body: unknown) => (args: SdcRequestArgs) => (args.method === "POST" ? ok(body) : ok(STATUS_BODY));

  it.each([
    ['the JSON string "2100"', "2100", { Success: false, Message: "2100" }],
    ['"0100"', "0100", { Success: true, Message: "0100" }],
    ['a quoted text "0100"', '"0100"', { Success: true, Message: "0100" }],
  ])("%s", async (_name, body, result) => {
    const { transport, requests } = fakeTransport(pinAnswer(body));
    const answer = await verifyPinOnDevice(transport, E_SDC, "1234", "sr");
    expect(answer).toEqual({ result, status: STATUS_BODY });
    expect(requests[0]).toEqual({ method: "POST", path: "api/v3/pin", body: "1234", acceptLanguage: "sr-Cyrl-RS" });
    expect(requests[1]).toMatchObject({ method: "GET", path: "api/v3/status" });
  });

  it("answers a PIN that is not four digits with 2806 and sends nothing", async () => {
    const { transport, requests } = fakeTransport(pinAnswer("0100"));
    expect(await verifyPinOnDevice(transport, E_SDC, " 12345 ", "en")).toEqual({ result: { Success: false, Message: "2806" } });
    expect(requests).toEqual([]);
  });

  it("fails without a transport or an endpoint", async () => {
    await expect(verifyPinOnDevice(null, E_SDC, "1234", "en")).rejects.toThrow(NO_TRANSPORT);
    await expect(verifyPinOnDevice(fakeTransport(pinAnswer("0100")).transport, { sdcType: "e-sdc", apiEndpoint: " " }, "1234", "en")).rejects.toThrow(NO_TRANSPORT);
  });

  it("never writes the PIN to a log line", async () => {
    const { transport } = fakeTransport(pinAnswer("2100"));
    await verifyPinOnDevice(transport, E_SDC, "4711", "en");
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.filter((l) => l.includes("4711"))).toEqual([]);
  });

  it("goes to the back end on the server route and to the device, then the back end, on the desktop route", async () => {
    const calls: [string, unknown][] = [];
    const answer = { success: true, fetchedAt: "t" };
    const deps = (desktop: boolean) => ({
      getSettings: async () => E_SDC,
      verifySdcPin: async (input: unknown) => (calls.push(["verifySdcPin", input]), answer),
      ingestSdcPinResult: async (input: unknown) => (calls.push(["ingestSdcPinResult", input]), answer),
      transport: () => fakeTransport(pinAnswer("0100")).transport,
      locale: () => "en",
      desktopRoute: () => desktop,
    });
    await verifyPin("1234", deps(false));
    await verifyPin("1234", deps(true));
    expect(calls).toEqual([
      ["verifySdcPin", { pin: "1234" }],
      ["ingestSdcPinResult", { result: { Success: true, Message: "0100" }, status: STATUS_BODY }],
    ]);
  });
});

describe("the PIN offline", () => {
  it.each<[string, () => Promise<{ cardInserted: boolean }>, number | null, { success: boolean; message?: string }]>([
    ["a connected card", async () => ({ cardInserted: true }), 3, { success: true }],
    ["no card", async () => ({ cardInserted: false }), 3, { success: false, message: "Card is not ready" }],
    ["a wrong PIN with 2 tries left", async () => Promise.reject(new Error("PIN verification failed")), 2, { success: false, message: "PIN verification failed (2 tries left)" }],
    ["a failure with the tries unknown", async () => Promise.reject("Card locked"), null, { success: false, message: "Card locked" }],
  ])("%s", async (_name, connect, tries, answer) => {
    expect(await verifyPinOffline("1234", { connect, getPinTriesLeft: async () => tries })).toEqual(answer);
  });
});

describe("the status reporter", () => {
  function reporterWorld(overrides: Partial<ReporterDeps> = {}) {
    const ingested: unknown[] = [];
    const { transport, requests } = fakeTransport(() => ok(STATUS_BODY));
    const deps: ReporterDeps = {
      getToken: async () => "token",
      health: async () => true,
      getSettings: async () => E_SDC,
      ingestStatus: async (input) => void ingested.push(input),
      transport: () => transport,
      locale: () => "en",
      desktopRoute: () => true,
      ...overrides,
    };
    return { deps, ingested, requests };
  }

  it.each<[string, Partial<ReporterDeps>, string]>([
    ["signed out", { getToken: async () => null }, "[fiscal.device-status] skipped — nobody is signed in"],
    ["server unreachable", { health: async () => false }, "[fiscal.device-status] skipped — the server is unreachable"],
    ["settings fail", { getSettings: async () => Promise.reject(new Error("500")) }, "[fiscal.device-status] could not load SDC settings"],
    ["server route", { desktopRoute: () => false }, ""],
    ["the server refuses", { ingestStatus: async () => Promise.reject(new Error("400")) }, "[fiscal.device-status] server rejected the status"],
  ])("%s answers false", async (_name, overrides, line) => {
    const w = reporterWorld(overrides);
    expect(await reportDeviceStatus(w.deps)).toBe(false);
    if (line) {
      expect(lines.some((l) => l.startsWith(line))).toBe(true);
    }
  });

  it("reads the device and reports its status", async () => {
    const w = reporterWorld();
    expect(await reportDeviceStatus(w.deps)).toBe(true);
    expect(w.ingested).toEqual([{ status: STATUS_BODY }]);
    expect(lines).toContain("[fiscal.device-status] reported (card present, PIN verified)");
  });

  it("a device answer without a usable body sends nothing", async () => {
    const ingested: unknown[] = [];
    const { transport } = fakeTransport(() => ({ status: 503, ok: false, body: null, text: "busy" }));
    const w = reporterWorld({ transport: () => transport, ingestStatus: async (i) => void ingested.push(i) });
    expect(await reportDeviceStatus(w.deps)).toBe(false);
    expect(ingested).toEqual([]);
    expect(lines.some((l) => l.startsWith("[sdc.device] status read answered 503 with no usable body"))).toBe(true);
  });

  describe("under fake timers", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("runs first at 6 s, then every 60 s, and on online", async () => {
      const w = reporterWorld();
      let online: () => void = () => undefined;
      startDeviceStatusReporter(w.deps, {
        setTimeout: (run, ms) => setTimeout(run, ms),
        setInterval: (run, ms) => setInterval(run, ms),
        onOnline: (run) => (online = run),
      });
      await vi.advanceTimersByTimeAsync(5_999);
      expect(w.ingested).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(w.ingested).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(w.ingested).toHaveLength(3);
      online();
      await vi.advanceTimersByTimeAsync(0);
      expect(w.ingested).toHaveLength(4);
    });

    it("signed out, logs the skip each minute and asks nobody", async () => {
      const w = reporterWorld({ getToken: async () => null });
      startDeviceStatusReporter(w.deps, {
        setTimeout: (run, ms) => setTimeout(run, ms),
        setInterval: (run, ms) => setInterval(run, ms),
        onOnline: () => undefined,
      });
      await vi.advanceTimersByTimeAsync(6_000 + 3 * 60_000);
      expect(lines.filter((l) => l === "[fiscal.device-status] skipped — nobody is signed in")).toHaveLength(4);
      expect(w.requests).toEqual([]);
      expect(w.ingested).toEqual([]);
    });
  });
});

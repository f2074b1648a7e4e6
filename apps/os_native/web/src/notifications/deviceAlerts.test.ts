import { describe, expect, it } from "vitest";

import { deriveDeviceAlerts, type AlertInputs } from "./deviceAlerts";

const t = (key: string) => key;
const esdc = { sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989", hasCertificate: false };
const ready = { reachable: true, status: { cardConnected: true, isPinRequired: false } };

const cases: [string, AlertInputs, string[], string][] = [
  ["v-sdc without a certificate: only the certificate alert", { settings: { sdcType: "v-sdc", apiEndpoint: "https://vsdc", hasCertificate: false }, status: undefined, statusFailure: null, reachable: true }, ["sdc-certificate-required"], "hidden"],
  ["nothing configured", { settings: { sdcType: null, apiEndpoint: null }, status: undefined, statusFailure: null, reachable: true }, ["sdc-not-configured"], "hidden"],
  ["settings not read yet", { settings: undefined, status: undefined, statusFailure: null, reachable: true }, [], "hidden"],
  ["a ready device", { settings: esdc, status: ready, statusFailure: null, reachable: true }, [], "online"],
  ["usable, no status answer yet", { settings: esdc, status: undefined, statusFailure: null, reachable: true }, [], "hidden"],
  ["the device answers an error", { settings: esdc, status: { reachable: false, error: { message: "Device timed out" } }, statusFailure: null, reachable: true }, ["sdc-connection"], "unavailable"],
  ["the status read failed", { settings: esdc, status: undefined, statusFailure: { message: null, networkFailure: false }, reachable: true }, ["sdc-connection"], "unavailable"],
  ["the status read never reached the server", { settings: esdc, status: undefined, statusFailure: { message: "Failed to fetch", networkFailure: true }, reachable: true }, [], "hidden"],
  ["the server unreachable with an old error answer", { settings: esdc, status: { reachable: false, error: { message: "Device timed out" } }, statusFailure: null, reachable: false }, [], "hidden"],
  ["a card out", { settings: esdc, status: { reachable: true, status: { cardConnected: false, isPinRequired: true } }, statusFailure: null, reachable: true }, ["sdc-device-not-ready"], "not-ready"],
  ["the PIN not entered", { settings: esdc, status: { reachable: true, status: { cardConnected: true, isPinRequired: true } }, statusFailure: null, reachable: true }, ["sdc-device-not-ready"], "not-ready"],
  ["a certificate-based device with the PIN flag", { settings: { ...esdc, hasCertificate: true }, status: { reachable: true, status: { isPinRequired: true } }, statusFailure: null, reachable: true }, [], "online"],
];

describe("device alerts", () => {
  it.each(cases)("%s", (_name, input, ids, badge) => {
    const out = deriveDeviceAlerts(input, t);
    expect(out.alerts.map((a) => a.id)).toEqual(ids);
    expect(out.badge).toBe(badge);
    for (const a of out.alerts) {
      expect([a.kind, a.source, a.persistence, a.action?.href]).toEqual(["integration", "sdc", "synced", "/settings/fiscalization"]);
    }
  });

  it("gives each alert its severity, priority and message", () => {
    const cert = deriveDeviceAlerts(cases[0]![1], t).alerts[0]!;
    expect([cert.severity, cert.priority, cert.dismissible]).toEqual(["error", "critical", false]);
    expect(deriveDeviceAlerts(cases[1]![1], t).alerts[0]).toMatchObject({ severity: "warning", priority: "high" });
    expect(deriveDeviceAlerts(cases[5]![1], t).alerts[0]).toMatchObject({ message: "Device timed out", priority: "critical" });
    expect(deriveDeviceAlerts(cases[6]![1], t).alerts[0]!.message).toBe("sdcStatusLoadFailed");
    expect(deriveDeviceAlerts(cases[9]![1], t).alerts[0]!.message).toBe("sdcCardDisconnectedMessage");
    expect(deriveDeviceAlerts(cases[10]![1], t).alerts[0]!.message).toBe("sdcPinRequiredMessage");
  });

  it("reads the status only with usable settings and the server reachable", () => {
    expect(deriveDeviceAlerts({ settings: esdc, status: undefined, statusFailure: null, reachable: true }, t).readStatus).toBe(true);
    expect(deriveDeviceAlerts({ settings: esdc, status: undefined, statusFailure: null, reachable: false }, t).readStatus).toBe(false);
    expect(deriveDeviceAlerts(cases[0]![1], t).readStatus).toBe(false);
  });
});

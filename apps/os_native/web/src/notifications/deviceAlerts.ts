// The fiscal device alerts and the header badge as one derivation over the settings read, the
// status read and the server's reachability, so the shell only publishes what comes out.
import type { NotificationInput } from "./center";

export interface AlertSettings {
  sdcType?: string | null | undefined;
  apiEndpoint?: string | null | undefined;
  hasCertificate?: boolean | undefined;
}

export interface AlertStatus {
  reachable?: boolean | undefined;
  error?: { message: string } | undefined;
  status?: { cardConnected?: boolean | undefined; isPinRequired?: boolean | undefined } | undefined;
}

export interface AlertInputs {
  // undefined while the settings have not been read successfully.
  settings: AlertSettings | undefined;
  status: AlertStatus | undefined;
  // The status read failed; networkFailure when it never reached the server.
  statusFailure: { message: string | null; networkFailure: boolean } | null;
  reachable: boolean;
}

export type DeviceBadge = "hidden" | "online" | "not-ready" | "unavailable";

export const ALERT_IDS = {
  certificate: "sdc-certificate-required",
  notConfigured: "sdc-not-configured",
  connection: "sdc-connection",
  notReady: "sdc-device-not-ready",
} as const;

export const SETTINGS_POLL_MS = 60_000;
export const STATUS_POLL_MS = 60_000;
const FISCAL_SETTINGS_PAGE = "/settings/fiscalization";

export type Text = (key: string) => string;

export function settingsUsable(s: AlertSettings | undefined): boolean {
  return !!s && !!s.sdcType && !!s.apiEndpoint && (s.sdcType !== "v-sdc" || s.hasCertificate === true);
}

export interface DerivedAlerts {
  alerts: NotificationInput[];
  badge: DeviceBadge;
  // Whether the status should be read at all.
  readStatus: boolean;
}

export function deriveDeviceAlerts(input: AlertInputs, t: Text): DerivedAlerts {
  const s = input.settings;
  const usable = settingsUsable(s);
  const action = { label: t("openFiscalizationSettings"), href: FISCAL_SETTINGS_PAGE };
  const common = { kind: "integration", source: "sdc", persistence: "synced", action } as const;
  const alerts: NotificationInput[] = [];

  const certificate = !!s && s.sdcType === "v-sdc" && !!s.apiEndpoint && s.hasCertificate !== true;
  if (certificate) {
    alerts.push({ ...common, id: ALERT_IDS.certificate, title: t("sdcCertificateRequired"), message: t("sdcCertificateRequiredMessage"), severity: "error", priority: "critical", dismissible: false });
  }
  if (s && !usable && !certificate) {
    alerts.push({ ...common, id: ALERT_IDS.notConfigured, title: t("sdcNotConfigured"), message: t("sdcNotConfiguredMessage"), severity: "warning", priority: "high", dismissible: false });
  }

  const readStatus = usable && input.reachable;
  let connection: string | null = null;
  if (readStatus && !(input.statusFailure?.networkFailure ?? false)) {
    connection = input.status?.error?.message || (input.statusFailure ? input.statusFailure.message || t("sdcStatusLoadFailed") : null);
  }
  if (connection) {
    alerts.push({ ...common, id: ALERT_IDS.connection, title: t("sdcConnectionError"), message: connection, severity: "error", priority: "critical", dismissible: false });
  }

  const answer = readStatus && !input.statusFailure ? input.status : undefined;
  const device = answer?.status;
  const notReady =
    !connection &&
    !!s &&
    s.sdcType !== "v-sdc" &&
    s.hasCertificate !== true &&
    answer?.reachable === true &&
    (device?.isPinRequired === true || device?.cardConnected === false);
  if (notReady) {
    alerts.push({
      ...common,
      id: ALERT_IDS.notReady,
      title: t("sdcDeviceNotReady"),
      message: device?.cardConnected === false ? t("sdcCardDisconnectedMessage") : t("sdcPinRequiredMessage"),
      severity: "warning",
      priority: "high",
      dismissible: false,
    });
  }

  const badge: DeviceBadge = !usable || !input.reachable ? "hidden" : connection ? "unavailable" : notReady ? "not-ready" : answer ? "online" : "hidden";
  return { alerts, badge, readStatus };
}

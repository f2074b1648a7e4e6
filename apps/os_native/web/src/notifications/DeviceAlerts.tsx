// Mounted once in the shell: reads the fiscal settings and the device status on their 60 s beat,
// publishes the device alerts, sets the header badge, and toasts the desktop card events.
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { onCardStatus } from "../bridge/events";
import { isDesktopHost } from "../bridge/host";
import { queryKey } from "../contract/client";
import { isNetworkFailure } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { useTranslations } from "../i18n/MessageProvider";
import { cardToast } from "./cardToasts";
import { ALERT_IDS, deriveDeviceAlerts, SETTINGS_POLL_MS, STATUS_POLL_MS } from "./deviceAlerts";
import { setDeviceBadge } from "./deviceBadge";
import { notificationCenter, useNotificationPublisher, usePurgeExpired } from "./store";

const SETTINGS_KEY = queryKey("settings.getFiscalizationSettings", {});
const STATUS_KEY = queryKey("pos.getSdcStatus", {});

function errorMessage(error: unknown): string | null {
  return error instanceof Error && error.message ? error.message : null;
}

export function DeviceAlerts(props: { enabled: boolean }) {
  const t = useTranslations("notifications");
  const offline = useOffline();
  const reachable = !offline;
  usePurgeExpired();

  const settings = useQuery({
    queryKey: SETTINGS_KEY,
    queryFn: () => api.settings.getFiscalizationSettings({}),
    enabled: props.enabled && reachable,
    staleTime: SETTINGS_POLL_MS,
    retry: false,
    refetchInterval: (q) => (q.state.status === "success" && q.state.data ? SETTINGS_POLL_MS : false),
  });
  const settingsData = settings.isSuccess ? settings.data : undefined;
  const first = deriveDeviceAlerts({ settings: settingsData, status: undefined, statusFailure: null, reachable }, t);

  const status = useQuery({
    queryKey: STATUS_KEY,
    queryFn: () => api.pos.getSdcStatus({}),
    enabled: props.enabled && first.readStatus,
    staleTime: STATUS_POLL_MS,
    retry: false,
    refetchInterval: STATUS_POLL_MS,
  });
  const derived = deriveDeviceAlerts(
    {
      settings: settingsData,
      status: status.data,
      statusFailure: status.isError ? { message: errorMessage(status.error), networkFailure: isNetworkFailure(status.error) } : null,
      reachable,
    },
    t,
  );
  const active = props.enabled ? derived.alerts : [];
  const of = (id: string) => active.find((a) => a.id === id);
  for (const id of Object.values(ALERT_IDS)) {
    // The ids are a fixed list, so the hooks run in the same order every render.
    // eslint-disable-next-line react-hooks/rules-of-hooks
    useNotificationPublisher(id, of(id) !== undefined, () => {
      const { id: _id, ...rest } = of(id)!;
      return rest;
    });
  }

  useEffect(() => {
    setDeviceBadge(props.enabled ? derived.badge : "hidden");
  }, [props.enabled, derived.badge]);
  useEffect(() => () => setDeviceBadge("hidden"), []);
  useEffect(() => () => notificationCenter.clearSource("sdc"), []);

  return <CardStatusToasts />;
}

function CardStatusToasts() {
  const settingsT = useTranslations("settings");
  useEffect(() => {
    if (!isDesktopHost()) {
      return;
    }
    let stop: (() => void) | undefined;
    let ended = false;
    onCardStatus((status) => {
      const shown = cardToast(status);
      toast[shown.kind](settingsT(shown.key), shown.options);
    }).then(
      (unsubscribe) => (ended ? unsubscribe() : (stop = unsubscribe)),
      () => undefined,
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [settingsT]);
  return null;
}

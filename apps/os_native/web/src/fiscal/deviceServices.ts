// The page's fiscal device state: the status reporter and the till heartbeat started inside the
// desktop program, the card-status subscription, the PIN on this page's routes, the screens' hooks.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect } from "react";

import { framework, lpfr, shell } from "../bridge/commands";
import { onCardStatus, type CardStatusEvent } from "../bridge/events";
import { readLocalFiscalStatus } from "../bridge/fiscalStatus";
import { clientErrorsSinceStart } from "../app/clientErrors";
import { registerDesktopHook } from "../app/desktopHooks";
import { api, connectivity, sessionToken } from "../app/services";
import { queryKey } from "../contract/client";
import { healthCheck } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { currentLocale } from "../i18n/locale";
import { hasLocalDatabase } from "../offline/database";
import { offlineOutbox, syncScheduler } from "../offline/services";
import {
  blockReason,
  reportDeviceStatusNow,
  startDeviceStatusReporter,
  verifyPin,
  verifyPinOffline,
  type BlockReason,
  type ReporterDeps,
  type StatusSettings,
  type VerifyPinDeps,
} from "./deviceStatus";
import { startHeartbeat, HeartbeatSender } from "./heartbeat";
import { offlineCapable } from "./offlineContext";
import { fiscalApi, SETTINGS_FRESH_MS } from "./services";
import { sdcTransport } from "./route";

export const STATUS_FRESH_MS = 30_000;
export const SDC_STATUS_KEY = queryKey("pos.getSdcStatus", {});
export const FISCAL_SETTINGS_KEY = queryKey("settings.getFiscalizationSettings", {});

export const reporterDeps: ReporterDeps = {
  getToken: () => sessionToken.getToken(),
  health: () => healthCheck(3_000, true, connectivity),
  getSettings: () => fiscalApi.getSettings(),
  ingestStatus: (input) => api.pos.ingestSdcStatus(input),
  transport: sdcTransport,
  locale: currentLocale,
};

export const verifyPinDeps: VerifyPinDeps = {
  getSettings: () => fiscalApi.getSettings(),
  verifySdcPin: (input) => api.pos.verifySdcPin(input),
  ingestSdcPinResult: (input) => api.pos.ingestSdcPinResult(input),
  transport: sdcTransport,
  locale: currentLocale,
};

export function verifyPinLocally(pin: string) {
  return verifyPinOffline(pin, { connect: (p) => lpfr.connect(p), getPinTriesLeft: () => lpfr.getPinTriesLeft() });
}

export type CardStatusSubscriber = (callback: (status: CardStatusEvent) => void) => () => void;

// The callback receives the card events of "taxcore-lpfr:card-status"; outside the desktop program
// there are none. The subscription is made at once and ended by the answered function.
export const subscribeCardStatus: CardStatusSubscriber = (callback) => {
  let ended = false;
  let stop: (() => void) | undefined;
  onCardStatus(callback).then(
    (unsubscribe) => (ended ? unsubscribe() : (stop = unsubscribe)),
    () => undefined,
  );
  return () => {
    ended = true;
    stop?.();
  };
};

// The invoice screen's card events: the reporter runs first, then the status is read again.
export function cardStatusForScreen(queryClient: QueryClient, subscribe: CardStatusSubscriber = subscribeCardStatus): CardStatusSubscriber {
  return (callback) =>
    subscribe((status) => {
      void reportDeviceStatusNow().finally(() => void queryClient.invalidateQueries({ queryKey: SDC_STATUS_KEY }));
      callback(status);
    });
}

export function useFiscalSettings() {
  return useQuery({
    queryKey: FISCAL_SETTINGS_KEY,
    queryFn: () => api.settings.getFiscalizationSettings({}),
    staleTime: SETTINGS_FRESH_MS,
    retry: false,
  });
}

// The device status for a screen: the back end's status while online, its block reason and the
// device's current tax rates.
export function useDeviceStatus(options: { subscribeCardStatus?: CardStatusSubscriber } = {}) {
  const queryClient = useQueryClient();
  const offline = useOffline();
  const settings = useFiscalSettings();
  const query = useQuery({
    queryKey: SDC_STATUS_KEY,
    queryFn: () => api.pos.getSdcStatus({}),
    enabled: !offline,
    staleTime: STATUS_FRESH_MS,
    retry: false,
  });
  const subscribe = options.subscribeCardStatus ?? subscribeCardStatus;
  useEffect(
    () => subscribe(() => void queryClient.invalidateQueries({ queryKey: SDC_STATUS_KEY })),
    [subscribe, queryClient],
  );
  const data = query.data;
  const reason: BlockReason | null = blockReason(
    { isLoading: query.isLoading, isFetching: query.isFetching, data },
    settings.data as StatusSettings | undefined,
  );
  const refetch = useCallback(() => query.refetch(), [query]);
  return { query, data, settings: settings.data, blockReason: reason, taxRates: data?.status?.currentTaxRates, refetch };
}

// The PIN hook of the settings page and the invoice screen.
export function useVerifyPin() {
  const mutation = useMutation({ mutationFn: (pin: string) => verifyPin(pin, verifyPinDeps) });
  return { verify: mutation.mutateAsync, pending: mutation.isPending };
}

export function installDeviceStatus(): void {
  registerDesktopHook("deviceStatus", () => void startDeviceStatusReporter(reporterDeps));
}

const pageStartedAt = new Date();

export const tillHeartbeat = new HeartbeatSender({
  getToken: () => sessionToken.getToken(),
  health: () => healthCheck(3_000, true, connectivity),
  record: (heartbeat) => api.telemetry.recordHeartbeat(heartbeat),
  diagnostics: () => shell.diagnosticsSnapshot(),
  appVersion: () => framework.appVersion(),
  outboxEntries: () => (hasLocalDatabase() ? offlineOutbox.list(undefined, { allOrganizations: true }) : Promise.resolve([])),
  schedulerState: () => syncScheduler.state(),
  offlineCapable: () => offlineCapable(),
  localReadiness: () => readLocalFiscalStatus(),
  clientErrors: clientErrorsSinceStart,
  storage: () => (globalThis as { localStorage?: Storage }).localStorage,
  userAgent: () => globalThis.navigator?.userAgent ?? "",
  now: () => new Date(),
  startedAt: pageStartedAt,
});

export function installTillHeartbeat(): void {
  registerDesktopHook("tillHealth", () =>
    startHeartbeat(tillHeartbeat, () => new Date(), {
      setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
      setInterval: (run, ms) => globalThis.setInterval(run, ms),
      onSchedulerState: (listener) => void syncScheduler.subscribe(listener),
    }),
  );
}

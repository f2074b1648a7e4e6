// The page's fiscalization: the native SDC transport registered at desktop start-up, the back-end
// calls through the window's contract client, kept device answers in the page's outbox, the
// catalog's texts and toasts.
import { toast } from "sonner";

import { NativeSdcTransport } from "../bridge/commands";
import { registerDesktopHook } from "../app/desktopHooks";
import { api, queryClient } from "../app/services";
import { queryKey } from "../contract/client";
import { translations } from "../i18n/MessageProvider";
import { currentLocale } from "../i18n/locale";
import { offlineOutbox } from "../offline/services";
import { printReceipt } from "../receipt/print";
import { FiscalActions, Fiscalizer, type FiscalApi, type FiscalizeDeps } from "./fiscalize";
import { outboxAnswers, registerCommitReplay } from "./keptAnswer";
import type { Notices } from "./jobs";
import { registerSdcTransport, sdcTransport } from "./route";

// The screens read the fiscalization settings through the cache, fresh for 60 s.
export const SETTINGS_FRESH_MS = 60_000;

export const fiscalApi: FiscalApi = {
  getSettings: () =>
    queryClient.fetchQuery({
      queryKey: queryKey("settings.getFiscalizationSettings", {}),
      queryFn: () => api.settings.getFiscalizationSettings({}),
      staleTime: SETTINGS_FRESH_MS,
    }),
  prepareFiscalization: (input) => api.pos.prepareFiscalization(input),
  commitFiscalization: (input) => api.pos.commitFiscalization(input),
  fiscalizeInvoice: (input) => api.pos.fiscalizeInvoice(input),
  retryFiscalization: (input) => api.pos.retryFiscalization(input),
  getInvoice: (input) => api.pos.getInvoice(input),
  getJob: (jobId) => api.jobs.getStatus({ jobId }),
};

export const toastNotices: Notices = {
  loading: (text) => toast.loading(text),
  success: (text, id) => void toast.success(text, id === undefined ? {} : { id }),
  error: (text, id, detail) => void toast.error(text, { ...(id === undefined ? {} : { id }), ...(detail ? { description: detail } : {}) }),
  warning: (text) => void toast.warning(text),
  dismiss: (id) => void toast.dismiss(id),
};

// The invoice list, the open invoice and its actions: the queries of the "pos" group.
function refreshInvoices(): void {
  void queryClient.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "pos" });
}

export function fiscalizeDeps(overrides: Partial<FiscalizeDeps> = {}): FiscalizeDeps {
  return {
    api: fiscalApi,
    transport: sdcTransport,
    locale: currentLocale,
    notices: toastNotices,
    t: (key, values) => translations("pos")(key, values),
    refresh: refreshInvoices,
    kept: outboxAnswers(offlineOutbox),
    printReceipt: (invoice) => printReceipt({ fiscalJournal: invoice.fiscalJournal ?? "", fiscalQrCode: invoice.fiscalQrCode, advertisement: invoice.advertisement }),
    ...overrides,
  };
}

let actions: FiscalActions | undefined;

// The invoice screens' one runner, so that one invoice has one fiscal action at a time.
export function fiscalActions(): FiscalActions {
  if (!actions) {
    const deps = fiscalizeDeps();
    actions = new FiscalActions(new Fiscalizer(deps), deps);
  }
  return actions;
}

// The page's outbox replays kept device answers; inside the desktop program the transport is registered.
export function installFiscalization(): void {
  registerCommitReplay(offlineOutbox, (input) => fiscalApi.commitFiscalization(input));
  registerDesktopHook("sdcTransport", () => registerSdcTransport(new NativeSdcTransport()));
}

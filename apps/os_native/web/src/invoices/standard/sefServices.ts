// The page's SEF sending: the window's contract client, the job status procedure, the catalog's texts
// and toasts; the invoice screens read again once it is over.
import { api, queryClient } from "../../app/services";
import { jobTexts } from "../../fiscal/fiscalize";
import { toastNotices } from "../../fiscal/services";
import { translations } from "../../i18n/MessageProvider";
import type { SefSendDeps } from "./sendToSef";

export function sefSendDeps(overrides: Partial<SefSendDeps> = {}): SefSendDeps {
  const t = (key: string) => translations("pos")(key);
  return {
    sendToSef: (input) => api.pos.sendToSef(input),
    updateInvoice: (input) => api.pos.updateInvoice(input as Parameters<typeof api.pos.updateInvoice>[0]),
    readJob: (jobId) => api.jobs.getStatus({ jobId }),
    notices: toastNotices,
    jobTexts: jobTexts(t),
    t,
    refresh: () => void queryClient.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "pos" }),
    ...overrides,
  };
}

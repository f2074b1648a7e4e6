// The offline store's bench page (test build only): the session's ports bound as the interface binds
// them, the synchronisation wired without its timers, the outbox count and "sync now" as the sync
// indicator uses them, switching away as the shell does (to "org-other"), and the product and partner
// readers. ?org= and ?user= set the scope.
import { QueryClient } from "@tanstack/react-query";

import { api, authClient, offlineSession, sessionToken } from "../../src/app/services";
import { translations } from "../../src/i18n/MessageProvider";
import { fiscalizeOffline, installOfflineSale } from "../../src/fiscal/offlineServices";
import { switchOrganization } from "../../src/session/actions";
import { bindOfflinePorts, startOfflineSync } from "../../src/offline/startup";
import { searchPartners, searchProducts } from "../../src/offline/readModels/catalog";
import { localSync, syncScheduler } from "../../src/offline/services";
import { sessionPorts } from "../../src/session/ports";

const query = new URLSearchParams(location.search);
const organizationId = query.get("org") ?? "org-test";
const userId = query.get("user") ?? "user-owner";

bindOfflinePorts();
sessionPorts.localStore.setScope({ organizationId, userId });
startOfflineSync({ start: false });

function element<K extends keyof HTMLElementTagNameMap>(tag: K, testId: string, text = ""): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.dataset.testid = testId;
  node.textContent = text;
  return node;
}

const pending = element("output", "pending");
const state = element("output", "sync-state");
const syncNow = element("button", "sync-now", "sync now");
const read = element("button", "read", "read");
const switchAway = element("button", "switch", "switch");
const toast = element("output", "toast");
const products = element("ul", "products");
const partners = element("ul", "partners");

async function showCounts(): Promise<void> {
  pending.textContent = String(await sessionPorts.outbox.count(organizationId));
  const s = syncScheduler.state();
  state.textContent = JSON.stringify({ running: s.running, ok: s.lastSuccessAt !== null, errors: s.taskErrors });
}

function fill(list: HTMLUListElement, names: string[]): void {
  list.replaceChildren(...names.map((n) => Object.assign(document.createElement("li"), { textContent: n })));
  list.dataset.ready = "";
}

syncNow.type = "button";
syncNow.addEventListener("click", () => void sessionPorts.outbox.syncPass());
read.type = "button";
read.addEventListener("click", () => {
  void Promise.all([searchProducts(localSync, ""), searchPartners(localSync, "")]).then(([p, q]) => {
    fill(products, p.map((r) => String(r.name)));
    fill(partners, q.map((r) => r.name));
  });
});
switchAway.type = "button";
switchAway.addEventListener("click", () => {
  void switchOrganization(
    {
      queryClient: new QueryClient(),
      auth: authClient,
      token: sessionToken,
      offline: offlineSession,
      ports: sessionPorts,
      setActiveOrganization: (input) => api.organizations.setActiveOrganization(input),
      t: translations("common", "en"),
      toastError: (text) => void (toast.textContent = text),
      navigate: () => {},
      refetchSession: async () => {},
    },
    organizationId,
    "org-other",
    userId,
  );
});
sessionPorts.outbox.subscribe?.(() => void showCounts());
void showCounts();
document.getElementById("root")?.append(pending, state, syncNow, switchAway, toast, read, products, partners);

// ?sales: the offline sale's upload handler, and "sign offline" (one line of 10.00 at 20 %).
if (query.has("sales")) {
  installOfflineSale();
  const sign = element("button", "sign-offline", "sign offline");
  const signed = element("output", "signed");
  sign.type = "button";
  sign.addEventListener("click", () => {
    void fiscalizeOffline({ items: [{ itemName: "Kafa espreso", quantity: 1, unitPrice: 10, totalAmount: 10, tax: "20" }] }).then(
      (result) => void (signed.textContent = result.invoiceNumber),
      (error: unknown) => void (signed.textContent = error instanceof Error ? error.message : String(error)),
    );
  });
  document.getElementById("root")?.append(sign, signed);
}

// The offline store's bench page (test build only): the session's ports bound as the interface binds
// them, the synchronisation wired without its timers, the outbox count and "sync now" as the sync
// indicator uses them, and the product and partner readers. ?org= and ?user= set the scope.
import { bindOfflinePorts, startOfflineSync } from "../../src/offline/startup";
import { searchPartners, searchProducts } from "../../src/offline/readModels/catalog";
import { localSync, syncScheduler } from "../../src/offline/services";
import { sessionPorts } from "../../src/session/ports";

const query = new URLSearchParams(location.search);
const organizationId = query.get("org") ?? "org-test";

bindOfflinePorts();
sessionPorts.localStore.setScope({ organizationId, userId: query.get("user") ?? "user-owner" });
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
sessionPorts.outbox.subscribe?.(() => void showCounts());
void showCounts();
document.getElementById("root")?.append(pending, state, syncNow, read, products, partners);

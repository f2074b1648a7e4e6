// The window's one contract client: the build settings' base URL, the current locale on every call,
// and a read that ran out of time telling the connectivity monitor the server is unreachable. The
// session's token source is the caller's.
import { connectivity, type ConnectivityMonitor } from "../core/connectivity";
import { settings } from "../core/settings";
import { currentLocale } from "../i18n/locale";
import { apiBaseUrl, createClient, type ClientOptions } from "./client";
import type { Contract } from "./dsl";
import { contract as appContract } from "./index";

export interface AppClientOptions<G> {
  getToken: ClientOptions["getToken"];
  contract?: Contract<G>;
  fetch?: ClientOptions["fetch"];
  monitor?: ConnectivityMonitor;
}

export function createAppClient<G = NonNullable<(typeof appContract)["_types"]>>(options: AppClientOptions<G>) {
  const table = (options.contract ?? appContract) as Contract<G>;
  const monitor = options.monitor ?? connectivity;
  const clientOptions: ClientOptions = {
    baseUrl: apiBaseUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH),
    getToken: options.getToken,
    getLocale: () => currentLocale(),
    onReadTimeout: () => monitor.markUnreachable(),
  };
  if (options.fetch) {
    clientOptions.fetch = options.fetch;
  }
  return createClient(table, clientOptions);
}

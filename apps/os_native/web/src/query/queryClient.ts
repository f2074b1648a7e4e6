// The page's one query cache. Requests run whatever the browser's own online flag says (the
// connectivity monitor judges reachability); a read is retried up to three times unless it was
// refused as unauthorised or never reached the server, which marks the server unreachable.
import { QueryClient, type QueryKey } from "@tanstack/react-query";

import { connectivity, isNetworkFailure, type ConnectivityMonitor } from "../core/connectivity";

export const MAX_QUERY_FAILURES = 3;

function field(value: unknown, name: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

export function isUnauthorized(error: unknown): boolean {
  if (typeof error !== "object" || error === null) {
    return false;
  }
  if (field(error, "status") === 401 || field(field(error, "cause"), "status") === 401) {
    return true;
  }
  const code = field(error, "code");
  if (code === 401 || code === "UNAUTHORIZED") {
    return true;
  }
  const message = field(error, "message");
  return typeof message === "string" && message.includes("Missing user session");
}

export function retryRule(monitor: ConnectivityMonitor) {
  return (failureCount: number, error: unknown): boolean => {
    if (isUnauthorized(error)) {
      return false;
    }
    if (isNetworkFailure(error)) {
      monitor.markUnreachable();
      return false;
    }
    return failureCount < MAX_QUERY_FAILURES;
  };
}

export function createQueryClient(monitor: ConnectivityMonitor = connectivity): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { networkMode: "always", retry: retryRule(monitor) },
      mutations: { networkMode: "always", retry: false },
    },
  });
}

// Every query of one procedure: the keys whose first element is ["group", "procedure"].
export function procedureKey(id: string): QueryKey {
  const dot = id.indexOf(".");
  return [[id.slice(0, dot), id.slice(dot + 1)]];
}

export const MENU_ITEMS = "menu.getMenuItems";
export const ROUTE_ACCESS = "features.checkRouteAccess";

export function dropProcedure(client: QueryClient, id: string): void {
  client.removeQueries({ queryKey: procedureKey(id) });
}

// The menu must be rebuilt (organisation switch, sign-out, claim).
export function dropMenu(client: QueryClient): void {
  dropProcedure(client, MENU_ITEMS);
}

// Sign-out and a claim: the menu and the remembered route checks go.
export function dropSessionQueries(client: QueryClient): void {
  dropProcedure(client, MENU_ITEMS);
  dropProcedure(client, ROUTE_ACCESS);
}

// The server is reachable again: every screen reads afresh.
export function invalidateOnReconnect(client: QueryClient, monitor: ConnectivityMonitor = connectivity): () => void {
  return monitor.subscribe((reachable) => {
    if (reachable) {
      void client.invalidateQueries();
    }
  });
}

// Switching the active organisation and signing out. Neither may lose offline receipts that have not
// reached the server: the organisation's outbox is drained first, and the step stops while entries
// remain. Signing out also needs the server: without it the device could not sign in again.
import type { QueryClient } from "@tanstack/react-query";

import { logger } from "../bridge/logger";
import { healthCheck } from "../core/connectivity";
import { dropMenu, dropSessionQueries } from "../query/queryClient";
import type { Translator } from "../i18n/messages";
import type { AuthClient } from "./authClient";
import { forgetAllOrganizations, forgetOrganization } from "./localData";
import type { OfflineSession } from "./offlineSession";
import type { SessionPorts } from "./ports";
import type { SessionToken } from "./token";

export interface SessionActionDeps {
  queryClient: QueryClient;
  auth: AuthClient;
  token: SessionToken;
  offline: OfflineSession;
  ports: SessionPorts;
  // The contract's organizations.setActiveOrganization.
  setActiveOrganization: (input: { organizationId: string }) => Promise<unknown>;
  // "common" messages of the current locale.
  t: Translator;
  toastError: (text: string) => void;
  navigate: (to: string, options: { replace: true }) => void;
  // Reads the root's session again.
  refetchSession: () => Promise<unknown>;
  // Clears the menu the shell shows.
  clearMenu?: () => void;
  setSigningOut?: (running: boolean) => void;
  healthCheck?: (timeoutMs: number) => Promise<boolean>;
}

// Entries of the organisation still queued after one synchronisation pass (0 when none were).
async function drainOutbox(ports: SessionPorts, organizationId: string): Promise<number> {
  const before = await ports.outbox.count(organizationId);
  if (before === 0) {
    return 0;
  }
  logger.info("cleanup", `${before} entr${before === 1 ? "y" : "ies"} queued for org ${organizationId} — draining before leaving`);
  try {
    await ports.outbox.syncPass();
  } catch (error) {
    logger.warn("cleanup", "synchronisation pass failed", error);
  }
  return ports.outbox.count(organizationId);
}

function errorText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return typeof error === "string" ? error : String(error);
}

export async function switchOrganization(deps: SessionActionDeps, activeId: string | null, targetId: string, userId: string | null): Promise<boolean> {
  if (targetId === activeId) {
    return false;
  }
  if (activeId) {
    const left = await drainOutbox(deps.ports, activeId);
    if (left > 0) {
      deps.toastError(deps.t("session.switchPending", { count: left }));
      return false;
    }
  }
  try {
    await deps.setActiveOrganization({ organizationId: targetId });
  } catch (error) {
    deps.toastError(deps.t("session.switchFailed", { message: errorText(error) }));
    return false;
  }
  try {
    await deps.auth.getSession({ disableCookieCache: true });
  } catch (error) {
    console.warn("[session] session re-read after the switch failed:", error);
  }
  await deps.refetchSession();
  dropMenu(deps.queryClient);
  deps.ports.localStore.setScope({ organizationId: targetId, userId });
  if (activeId) {
    await forgetOrganization(activeId, deps.ports.localStore);
  }
  deps.navigate("/", { replace: true });
  return true;
}

export async function signOut(deps: SessionActionDeps, activeId: string | null): Promise<boolean> {
  const reachable = await (deps.healthCheck ?? healthCheck)(3_000);
  if (!reachable) {
    deps.toastError(deps.t("session.signOutUnreachable"));
    return false;
  }
  if (activeId) {
    const left = await drainOutbox(deps.ports, activeId);
    if (left > 0) {
      deps.toastError(deps.t("session.signOutPending", { count: left }));
      return false;
    }
  }
  deps.setSigningOut?.(true);
  try {
    try {
      dropSessionQueries(deps.queryClient);
      deps.clearMenu?.();
      await forgetAllOrganizations(deps.ports.localStore);
      const result = await deps.auth.signOut();
      if (result.error) {
        console.warn("[session] sign-out call failed:", result.error.message);
      }
    } catch (error) {
      console.warn("[session] sign-out call failed:", error);
    }
    await deps.token.clearToken();
    try {
      await deps.ports.appLock.forget();
    } catch (error) {
      console.warn("[session] app lock could not be switched off:", error);
    }
    deps.offline.clear();
    try {
      await deps.refetchSession();
    } catch {
      // The root reads it again on its next render.
    }
    deps.navigate("/login", { replace: true });
  } finally {
    deps.setSigningOut?.(false);
  }
  return true;
}

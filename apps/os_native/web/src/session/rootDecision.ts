// What the root of the route tree shows, decided afresh on every render from the session check and
// the page's state. Pure: the root component gathers the inputs and carries out the verdict.
import { stripLocale } from "../i18n/locale";
import type { Session } from "./authClient";

export type RootView = "loading" | "public" | "lock" | "redirecting" | "claim" | "kiosk" | "shell";

// A refusal of get-session with 401 or 403 is a definite "signed out"; any other failure is transient.
export function isTransientSessionError(error: unknown): boolean {
  if (error === null || error === undefined) {
    return false;
  }
  const status = typeof error === "object" ? (error as { status?: unknown }).status : undefined;
  return status !== 401 && status !== 403;
}

export interface SessionRead {
  data: Session | null | undefined;
  error: unknown;
  pending: boolean;
}

export interface EffectiveSession {
  session: Session | null;
  // What the root remembers for the next render.
  remembered: Session | null;
  transient: boolean;
}

export function effectiveSession(read: SessionRead, remembered: Session | null): EffectiveSession {
  const transient = isTransientSessionError(read.error);
  if (read.data?.user) {
    return { session: read.data, remembered: read.data, transient };
  }
  if (transient) {
    return { session: remembered, remembered, transient };
  }
  const forget = !read.pending;
  return { session: null, remembered: forget ? null : remembered, transient };
}

const PUBLIC_EXACT = new Set(["/login", "/register"]);
const PUBLIC_PREFIXES = ["/register/", "/accept-invitation/"];

export function isPublicRoute(pathname: string): boolean {
  const path = stripLocale(pathname);
  return PUBLIC_EXACT.has(path) || PUBLIC_PREFIXES.some((p) => path.startsWith(p));
}

export interface RootInputs {
  pathname: string;
  pending: boolean;
  hasUser: boolean;
  appLockConfigured: boolean;
  appLockUnlocked: boolean;
  offlineGrace: boolean;
  // The organisation list: undefined while not loaded.
  organizationCount: number | undefined;
  signingOut: boolean;
  doorModeConfigured: boolean;
  transient: boolean;
}

export interface RootVerdict {
  view: RootView;
  // How the root decides offline grace before sending the window to "/login"; none: no redirect due.
  graceCheck: "none" | "hasOfflineGrace" | "serverGoneButGrace";
}

export function rootDecision(input: RootInputs): RootVerdict {
  const loading = input.pending && !input.hasUser;
  const publicRoute = isPublicRoute(input.pathname);
  // Behind the app lock the token is sealed: no user is expected until the PIN opens it.
  const locked = input.appLockConfigured && !input.appLockUnlocked;
  const graceCheck: RootVerdict["graceCheck"] =
    loading || input.signingOut || input.hasUser || publicRoute || locked ? "none" : input.transient ? "hasOfflineGrace" : "serverGoneButGrace";
  let view: RootView;
  if (loading) {
    view = "loading";
  } else if (publicRoute) {
    view = "public";
  } else if (input.appLockConfigured && !input.appLockUnlocked) {
    view = "lock";
  } else if (!input.hasUser && !input.offlineGrace) {
    view = "redirecting";
  } else if (input.hasUser && input.organizationCount === 0 && !input.signingOut) {
    view = "claim";
  } else if (input.doorModeConfigured) {
    view = "kiosk";
  } else {
    view = "shell";
  }
  return { view, graceCheck };
}

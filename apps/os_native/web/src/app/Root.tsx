// The root of the route tree: on every render it decides between a public page, the app lock, a
// spinner, the company claim, the door-mode kiosk and the application shell, and keeps the offline
// session record and the server's reachability in step with the session check.
import { useQuery } from "@tanstack/react-query";
import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { createContext, lazy, Suspense, useContext, useEffect, useMemo, useRef, useState } from "react";
import { Toaster, toast } from "sonner";

import { isNetworkFailure } from "../core/connectivity";
import { translations, useLocale } from "../i18n/MessageProvider";
import { queryKey } from "../contract/client";
import { signOut as runSignOut, switchOrganization as runSwitch, type SessionActionDeps } from "../session/actions";
import { AuthError, type Session } from "../session/authClient";
import { sessionPorts } from "../session/ports";
import { effectiveSession, isPublicRoute, rootDecision } from "../session/rootDecision";
import { api, authClient, connectivity, offlineSession, queryClient, SESSION_QUERY_KEY, sessionToken } from "./services";
import { guardedImport } from "./lazyScreen";

const AppShell = lazy(guardedImport(() => import("./shell/AppShell")));
const LockScreen = lazy(guardedImport(() => import("./shell/LockScreen")));
const ClaimScreen = lazy(guardedImport(() => import("./shell/ClaimScreen")));
const Kiosk = lazy(guardedImport(() => import("./shell/Kiosk")));

export const SESSION_RETRY_MS = 15_000;

async function readSession(): Promise<Session> {
  const got = await authClient.getSession();
  if (got.error) {
    throw got.error;
  }
  return got.data ?? { user: null, session: null };
}

export interface RootSession {
  session: Session | null;
  signingOut: boolean;
  signOut: () => Promise<boolean>;
  switchOrganization: (organizationId: string) => Promise<boolean>;
}

const RootSessionContext = createContext<RootSession | null>(null);

export function useRootSession(): RootSession {
  const value = useContext(RootSessionContext);
  if (!value) {
    throw new Error("useRootSession outside the root");
  }
  return value;
}

function Spinner() {
  return (
    <div className="centred" role="status" aria-busy="true">
      <span className="spin" aria-hidden="true">↻</span>
    </div>
  );
}

export function Root() {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  const locale = useLocale();
  const remembered = useRef<Session | null>(null);
  const autoSelectTried = useRef(false);
  const [grace, setGrace] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [unlocked, setUnlocked] = useState(false);
  const [rereading, setRereading] = useState(false);
  const publicRoute = isPublicRoute(pathname);

  const read = useQuery({ queryKey: SESSION_QUERY_KEY, queryFn: readSession, retry: false, staleTime: 0 });
  const effective = effectiveSession({ data: read.data, error: read.error, pending: read.isPending || read.isFetching }, remembered.current);
  remembered.current = effective.remembered;
  const user = effective.session?.user ?? null;
  const activeOrganizationId = effective.session?.session?.activeOrganizationId ?? null;

  const organizations = useQuery({
    queryKey: queryKey("organizations.listMy"),
    queryFn: () => api.organizations.listMy({}),
    enabled: user !== null && !publicRoute && !signingOut,
  });
  const orgCount = organizations.data?.length;
  useQuery({
    queryKey: queryKey("organizations.getMyMembershipRole"),
    queryFn: () => api.organizations.getMyMembershipRole({}),
    enabled: user !== null && !publicRoute && !signingOut && (orgCount ?? 0) > 0,
    staleTime: 300_000,
    retry: false,
  });

  // A signed-in user refreshes the offline record and ends offline grace.
  useEffect(() => {
    if (effective.session?.user) {
      offlineSession.save(effective.session);
      setGrace(false);
    }
  }, [effective.session]);

  // The offline store's session scope follows the session, or the offline record without one.
  useEffect(() => {
    const record = user ? null : offlineSession.read();
    sessionPorts.localStore.setScope({
      organizationId: user ? activeOrganizationId : (record?.activeOrganizationId ?? null),
      userId: user ? user.id : (record?.user.id ?? null),
    });
  }, [user, activeOrganizationId]);

  // A transient failure keeps the last session and reads it again: after 15 s, or at once when the
  // server is reachable again (a network failure marks it unreachable).
  const transientError = effective.transient ? read.error : null;
  useEffect(() => {
    if (!transientError) {
      return;
    }
    if (!connectivity.isOffline()) {
      console.warn("[session] session check failed — keeping last session");
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (isNetworkFailure(transientError)) {
      connectivity.markUnreachable();
    } else {
      timer = setTimeout(() => void read.refetch(), SESSION_RETRY_MS);
    }
    const stop = connectivity.subscribe((reachable) => {
      if (reachable) {
        void read.refetch();
      }
    });
    return () => {
      if (timer) {
        clearTimeout(timer);
      }
      stop();
    };
  }, [transientError, read]);

  // One organisation and none active: make it active, once per page.
  useEffect(() => {
    const list = organizations.data;
    if (!user || activeOrganizationId || !list || list.length !== 1 || autoSelectTried.current) {
      return;
    }
    autoSelectTried.current = true;
    void api.organizations
      .setActiveOrganization({ organizationId: list[0]!.id })
      .then(() => read.refetch())
      .catch((error: unknown) => console.warn("[session] could not select the only organization:", error));
  }, [user, activeOrganizationId, organizations.data, read]);

  // Door mode's record changes (start, exit) switch between the kiosk and the shell.
  const [, setDoorVersion] = useState(0);
  useEffect(() => sessionPorts.doorMode.subscribe?.(() => setDoorVersion((v) => v + 1)), []);

  const appLockConfigured = sessionPorts.appLock.isConfigured();
  // Open once the lock holds nothing sealed and, after an unlock, the session has been read again
  // with the unsealed token (until then there is no user and the page would leave for the sign-in).
  const mustUnlock = sessionPorts.appLock.mustUnlock;
  const appLockOpen = mustUnlock ? !mustUnlock.call(sessionPorts.appLock) && !rereading : unlocked;
  const verdict = rootDecision({
    pathname,
    pending: read.isPending,
    hasUser: user !== null,
    appLockConfigured,
    appLockUnlocked: appLockOpen,
    offlineGrace: grace,
    organizationCount: orgCount,
    signingOut,
    doorModeConfigured: sessionPorts.doorMode.isConfigured(),
    transient: effective.transient,
  });

  const graceCheck = verdict.graceCheck;
  useEffect(() => {
    if (graceCheck === "none") {
      return;
    }
    let live = true;
    const check = graceCheck === "hasOfflineGrace" ? offlineSession.hasOfflineGrace() : offlineSession.serverGoneButGrace();
    void check.then((ok) => {
      if (!live) {
        return;
      }
      if (ok) {
        setGrace(true);
      } else {
        setGrace(false);
        void navigate({ to: "/login", replace: true });
      }
    });
    return () => {
      live = false;
    };
  }, [graceCheck, navigate]);

  const rootSession = useMemo<RootSession>(() => {
    const deps = (): SessionActionDeps => ({
      queryClient,
      auth: authClient,
      token: sessionToken,
      offline: offlineSession,
      ports: sessionPorts,
      setActiveOrganization: (input) => api.organizations.setActiveOrganization(input),
      t: translations("common", locale),
      toastError: (text) => void toast.error(text),
      navigate: (to, options) => void navigate({ to, replace: options.replace }),
      refetchSession: () => read.refetch(),
      setSigningOut,
    });
    return {
      session: effective.session,
      signingOut,
      signOut: () => runSignOut(deps(), activeOrganizationId),
      switchOrganization: (organizationId) => runSwitch(deps(), activeOrganizationId, organizationId, user?.id ?? null),
    };
  }, [effective.session, signingOut, activeOrganizationId, user, locale, navigate, read]);

  let body;
  switch (verdict.view) {
    case "loading":
      return <Spinner />;
    case "public":
      body = <Outlet />;
      break;
    case "lock":
      body = (
        <LockScreen
          onUnlocked={() => {
            setRereading(true);
            void read.refetch().finally(() => {
              setRereading(false);
              setUnlocked(true);
            });
          }}
        />
      );
      break;
    case "redirecting":
      body = <Spinner />;
      break;
    case "claim":
      body = <ClaimScreen />;
      break;
    case "kiosk":
      body = <Kiosk />;
      break;
    default:
      body = <AppShell />;
  }
  return (
    <RootSessionContext.Provider value={rootSession}>
      <Suspense fallback={<Spinner />}>{body}</Suspense>
      <Toaster position="bottom-right" richColors />
    </RootSessionContext.Provider>
  );
}

export function isSignedOutError(error: unknown): boolean {
  return error instanceof AuthError && (error.status === 401 || error.status === 403);
}

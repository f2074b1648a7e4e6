// The route tree: every screen is a module of its own, fetched when its route opens or is preloaded.
// A guarded route runs the route access check before it opens, with the path being opened (or the
// path it is checked as).
import type { QueryClient } from "@tanstack/react-query";
import type { ReactElement } from "react";
import {
  createRootRouteWithContext,
  createRoute,
  createRouter,
  lazyRouteComponent,
  notFound,
  Outlet,
  redirect,
} from "@tanstack/react-router";

import { can, visibleSettingsPages } from "../access/permissions";
import { checkRoute } from "../access/routeAccess";
import { queryKey } from "../contract/client";
import { addLocale, isLocale, stripLocale } from "../i18n/locale";
import { sessionPorts } from "../session/ports";
import { api, connectivity, offlineSession, queryClient } from "./services";
import { routePathOf } from "./entryPath";
import { guardedImport } from "./lazyScreen";
import { Root } from "./Root";
import { NotFound, RouteError } from "./RouteError";
import { eventSettingsSearch, invoiceSearch, productSearch, redirectSearch, taskSearch } from "./search";

type Importer = () => Promise<{ default: () => ReactElement | null }>;
const screen = (importer: Importer) => lazyRouteComponent(guardedImport(importer));

// The route check of one path; a verdict other than "open" replaces the navigation.
async function guard(path: string): Promise<void> {
  // Behind the app lock the token is sealed: the check waits for the PIN rather than failing signed out.
  await sessionPorts.appLock.whenOpen?.();
  const outcome = await checkRoute(path, {
    monitor: connectivity,
    queryClient,
    checkRouteAccess: (input) => api.features.checkRouteAccess(input),
    hasOfflineGrace: () => offlineSession.hasOfflineGrace(),
    offlineRecord: () => offlineSession.read(),
    refreshPosStatus: () =>
      Promise.all([
        queryClient.fetchQuery({ queryKey: queryKey("pos.getSdcStatus", {}), queryFn: () => api.pos.getSdcStatus({}), staleTime: 0 }),
        queryClient.fetchQuery({ queryKey: queryKey("pos.getSdcEnvironmentParameters", {}), queryFn: () => api.pos.getSdcEnvironmentParameters({}), staleTime: 0 }),
      ]),
  });
  if (outcome.kind === "redirect") {
    throw redirect({ to: outcome.to, replace: outcome.replace });
  }
}

const ownPath = { beforeLoad: ({ location }: { location: { pathname: string } }) => guard(location.pathname) };
const asPartners = { beforeLoad: () => guard("/settings/business-partners") };

export interface RouterContext {
  queryClient: QueryClient;
}

const rootRoute = createRootRouteWithContext<RouterContext>()({
  component: Root,
  notFoundComponent: NotFound,
});

const localeRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/{-$locale}",
  beforeLoad: ({ params }) => {
    const locale = (params as { locale?: string }).locale;
    if (locale !== undefined && !isLocale(locale)) {
      throw notFound();
    }
  },
  component: () => <Outlet />,
});

const child = (path: string, options: object = {}) => createRoute({ getParentRoute: () => rootRoute, path, ...options } as never);

const dashboard = child("/", { component: screen(() => import("./screens/Dashboard")) });
const ai = child("/ai", { ...ownPath, component: screen(() => import("./screens/ai/Assistant")) });

const settings = child("/settings", { ...ownPath, component: screen(() => import("./screens/settings/Layout")) });
const settingsPage = (path: string, importer: Importer | null, options: object = {}) =>
  createRoute({ getParentRoute: () => settings, path, ...(importer ? { component: screen(importer) } : {}), ...options } as never);

// "/settings/" on a wide screen opens the first page the member may see, the organisation's first.
async function settingsIndex(): Promise<void> {
  if (typeof window === "undefined" || window.innerWidth < 768) {
    return;
  }
  let target = "/settings/organization";
  try {
    const [membership, features] = await Promise.all([
      queryClient.fetchQuery({ queryKey: queryKey("organizations.getMyMembershipRole"), queryFn: () => api.organizations.getMyMembershipRole({}), staleTime: 300_000, retry: false }),
      queryClient.fetchQuery({ queryKey: queryKey("subscriptions.getOrganizationFeatures", {}), queryFn: () => api.subscriptions.getOrganizationFeatures({}), staleTime: 300_000 }),
    ]);
    const elevated = membership.isElevated;
    if (!can("settings.manage", membership.permissions, elevated)) {
      const enabled = features.features.filter((f) => f.enabled).map((f) => f.key);
      const first = visibleSettingsPages(enabled, membership.permissions, elevated, (k) => k)[0];
      if (first) {
        target = first.path;
      }
    }
  } catch {
    // Unknown membership: the organisation page's own check decides.
  }
  throw redirect({ to: target, replace: true });
}

const moved = (to: string, search?: Record<string, string>) => ({
  beforeLoad: () => {
    throw redirect({ to, replace: true, ...(search ? { search } : {}) } as never);
  },
});

const settingsChildren = [
  settingsPage("/", null, { beforeLoad: settingsIndex, component: () => null }),
  settingsPage("/organization", () => import("./screens/settings/Organization")),
  settingsPage("/bank-accounts", () => import("./screens/settings/BankAccounts")),
  settingsPage("/members", () => import("./screens/settings/Members")),
  settingsPage("/roles", () => import("./screens/settings/Roles")),
  settingsPage("/ai", () => import("./screens/settings/Ai")),
  settingsPage("/categories", () => import("./screens/settings/Categories")),
  settingsPage("/efaktura", () => import("./screens/settings/Efaktura")),
  settingsPage("/fiscalization", () => import("./screens/settings/Fiscalization")),
  settingsPage("/events", () => import("./screens/settings/Events"), { validateSearch: eventSettingsSearch }),
  settingsPage("/badi", () => import("./screens/settings/Badi")),
  settingsPage("/storage", () => import("./screens/settings/Storage")),
  settingsPage("/mailgun", () => import("./screens/settings/Mailgun")),
  settingsPage("/online-payments", () => import("./screens/settings/OnlinePayments")),
  settingsPage("/api-keys", () => import("./screens/settings/ApiKeys")),
  settingsPage("/security", () => import("./screens/settings/Security")),
  settingsPage("/manager", null, moved("/manager")),
  settingsPage("/company-registry", null, moved("/manager")),
  settingsPage("/business-partners", null, moved("/pos/customers")),
  settingsPage("/sdk", null, moved("/settings/events", { tab: "sdk" })),
  settingsPage("/msu", null, moved("/settings/events", { tab: "msu" })),
  settingsPage("/event-ticket-print", null, moved("/settings/events", { tab: "ticketPrint" })),
];

const manager = child("/manager", { ...ownPath, component: () => <Outlet /> });
const managerChildren = [
  createRoute({ getParentRoute: () => manager, path: "/", component: screen(() => import("./screens/manager/Registry")) } as never),
  createRoute({ getParentRoute: () => manager, path: "/access-requests", component: screen(() => import("./screens/manager/AccessRequests")) } as never),
];

const publicLayout = createRoute({ getParentRoute: () => rootRoute, id: "_public", component: () => <Outlet /> });
const publicChildren = [
  createRoute({ getParentRoute: () => publicLayout, path: "/login", validateSearch: redirectSearch, component: screen(() => import("./screens/auth/Login")) }),
  createRoute({ getParentRoute: () => publicLayout, path: "/register", validateSearch: redirectSearch, component: screen(() => import("./screens/auth/Register")) }),
  createRoute({ getParentRoute: () => publicLayout, path: "/accept-invitation/$invitationId", component: screen(() => import("./screens/auth/AcceptInvitation")) }),
];

const event = child("/events/$eventId", { ...ownPath, component: () => <Outlet /> });
const eventChildren = [
  createRoute({ getParentRoute: () => event, path: "/", component: screen(() => import("./screens/events/Event")) } as never),
  createRoute({ getParentRoute: () => event, path: "/tickets", component: screen(() => import("./screens/events/EventTickets")) } as never),
];

const routeTree = rootRoute.addChildren([
  localeRoute,
  dashboard,
  ai,
  (settings as typeof dashboard).addChildren(settingsChildren as never),
  (manager as typeof dashboard).addChildren(managerChildren as never),
  publicLayout.addChildren(publicChildren),
  child("/pos/invoices", { ...ownPath, validateSearch: invoiceSearch, component: screen(() => import("./screens/pos/Invoices")) }),
  child("/pos/products", { ...ownPath, validateSearch: productSearch, component: screen(() => import("./screens/pos/Products")) }),
  child("/pos/articles", { ...ownPath, component: screen(() => import("./screens/pos/Articles")) }),
  child("/pos/customers/", { ...asPartners, component: screen(() => import("./screens/pos/Customers")) }),
  child("/pos/customers/$partnerId", { ...asPartners, component: screen(() => import("./screens/pos/Customer")) }),
  child("/pos/engagements/", { ...asPartners, component: screen(() => import("./screens/pos/Engagements")) }),
  child("/pos/engagements/$engagementId", { ...asPartners, component: screen(() => import("./screens/pos/Engagement")) }),
  child("/pos/tasks", { ...asPartners, validateSearch: taskSearch, component: screen(() => import("./screens/pos/Tasks")) }),
  child("/pos/bank-statements", { ...ownPath, component: screen(() => import("./screens/pos/BankStatements")) }),
  child("/pos/report", { ...ownPath, component: screen(() => import("./screens/pos/Report")) }),
  child("/invoice/invoices", { component: screen(() => import("./screens/InvoicePlaceholder")) }),
  child("/events/", { ...ownPath, component: screen(() => import("./screens/events/EventList")) }),
  (event as typeof dashboard).addChildren(eventChildren as never),
  child("/events/report", { ...ownPath, component: screen(() => import("./screens/events/Report")) }),
  child("/events/locations/", { ...ownPath, component: screen(() => import("./screens/events/Venues")) }),
  child("/events/locations/$locationId", { ...ownPath, component: screen(() => import("./screens/events/Venue")) }),
  child("/events/tickets/$ticketId", { ...ownPath, component: screen(() => import("./screens/events/Ticket")) }),
  child("/events/displays/$displayId/sell", { ...ownPath, component: screen(() => import("./screens/events/BoxOffice")) }),
  child("/events/displays/$displayId/check-in", { ...ownPath, component: screen(() => import("./screens/events/CheckIn")) }),
] as never);

function Pending() {
  return <span className="spin" role="status" aria-hidden="true">↻</span>;
}

export function buildRouter() {
  return createRouter({
    routeTree: routeTree as unknown as typeof rootRoute,
    context: { queryClient },
    scrollRestoration: true,
    defaultPreload: "intent",
    defaultPendingComponent: Pending,
    defaultErrorComponent: RouteError,
    defaultNotFoundComponent: NotFound,
    rewrite: {
      input: ({ url }) => {
        url.pathname = stripLocale(routePathOf(url.pathname));
        return url;
      },
      output: ({ url }) => {
        url.pathname = addLocale(url.pathname);
        return url;
      },
    },
  });
}

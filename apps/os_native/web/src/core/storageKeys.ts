// Every key the interface stores data under: local and session storage, the secure storage, cookies
// and the browser database. The texts are fixed: stored data from earlier versions is read by them,
// which is why a few do not begin "torvik." ("theme", "pos.fiscalReceiptPrinter.v1").

// Secure storage (the desktop program's credential store; local storage in a plain browser).
export const secureKeys = {
  // The sign-in client's own key for the bearer token, and the name it is stored under natively.
  sessionToken: "torvik.auth.token",
  sessionSecret: "torvik-session",
  probe: "torvik.secure-storage.probe",
} as const;

// Local storage.
export const localKeys = {
  theme: "theme",
  offlineSession: "torvik.offline-session",
  menu: (organizationId: string) => `torvik.menu.${organizationId}`,
  accessManifest: (organizationId: string) => `torvik.access-manifest.${organizationId}`,
  routeAccess: (userId: string, organizationId: string | null) =>
    `torvik.route-access.${userId}.${organizationId ?? "no-org"}`,
  posContext: (organizationId: string) => `torvik.pos-context.${organizationId}`,
  posContextLegacy: "torvik.pos-context",
  offlineFiscal: (organizationId: string) => `torvik.offline-fiscal.${organizationId}`,
  appLock: "torvik.app-lock",
  appLockAttempts: "torvik.app-lock.attempts",
  doorMode: "torvik.doorMode",
  doorModeFailures: "torvik.doorMode.failures",
  installId: "torvik.install-id",
  // Per machine, not per organisation.
  fiscalReceiptPrinter: "pos.fiscalReceiptPrinter.v1",
  checkInCamera: "torvik.checkin.camera",
} as const;

// Cookies.
export const cookies = {
  locale: { name: "locale", path: "/", maxAgeSeconds: 31_536_000 },
} as const;

// The browser database (IndexedDB).
export const localDatabase = {
  name: "torvik-local",
  version: 2,
  stores: { outbox: "outbox", shapeCache: "shape-cache" },
} as const;

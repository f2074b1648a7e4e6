// A screen's module, fetched the first time its route opens. A module the server no longer has (the
// program was updated under an open page) reloads the page once; a marker per error message in the
// session storage stops a loop, so the same failure a second time reaches the route error screen.
const LOST_MODULE = ["Failed to fetch dynamically imported module", "error loading dynamically imported module", "Importing a module script failed"];

export const RELOAD_MARKER_PREFIX = "torvik.module-reload.";

// The same failure after the reload. Its text no longer starts like the browser's, so nothing else
// (the router's own loader included) reloads the page again.
export class LostModuleError extends Error {
  override readonly name = "LostModuleError";
  constructor(original: string) {
    super(`The screen's module is still missing after a reload (${original})`);
  }
}

export function isLostModule(error: unknown): boolean {
  if (error instanceof LostModuleError) {
    return true;
  }
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return LOST_MODULE.some((start) => message.startsWith(start));
}

export interface LostModuleEnv {
  session: { getItem(key: string): string | null; setItem(key: string, value: string): void } | undefined;
  reload: () => void;
}

function pageEnv(): LostModuleEnv {
  return {
    session: typeof sessionStorage === "undefined" ? undefined : sessionStorage,
    reload: () => window.location.reload(),
  };
}

// Whether the page reloads for this failure (true: the caller waits for the reload).
export function reloadOnceFor(error: unknown, env: LostModuleEnv = pageEnv()): boolean {
  if (!isLostModule(error)) {
    return false;
  }
  const key = RELOAD_MARKER_PREFIX + (error instanceof Error ? error.message : String(error));
  try {
    if (!env.session || env.session.getItem(key) !== null) {
      return false;
    }
    env.session.setItem(key, "1");
  } catch {
    return false;
  }
  env.reload();
  return true;
}

export function guardedImport<T>(importer: () => Promise<T>, env?: () => LostModuleEnv): () => Promise<T> {
  return async () => {
    try {
      return await importer();
    } catch (error) {
      if (reloadOnceFor(error, env?.())) {
        // The page is going away; nothing renders meanwhile.
        return new Promise<T>(() => {});
      }
      if (isLostModule(error)) {
        throw new LostModuleError(error instanceof Error ? error.message : String(error));
      }
      throw error;
    }
  };
}

// Every link out of the application goes through here: http and https only, opened without the
// opener and the referrer; inside the desktop program the system browser opens it.
import { framework } from "../bridge/commands";
import { isDesktopHost } from "../bridge/host";

// The address as it will be opened, or null when it is not an http or https address.
export function outsideUrl(raw: unknown): string | null {
  if (typeof raw !== "string" || raw.trim() === "") {
    return null;
  }
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

export interface OutsideLinkDeps {
  desktop: () => boolean;
  openUrl: (url: string) => Promise<unknown>;
  open: (url: string, target: string, features: string) => unknown;
}

const defaults: OutsideLinkDeps = {
  desktop: () => isDesktopHost(),
  openUrl: (url) => framework.openUrl(url),
  open: (url, target, features) => window.open(url, target, features),
};

// False when the address was refused or could not be opened.
export async function openOutside(raw: unknown, deps: OutsideLinkDeps = defaults): Promise<boolean> {
  const url = outsideUrl(raw);
  if (url === null) {
    return false;
  }
  if (deps.desktop()) {
    try {
      await deps.openUrl(url);
      return true;
    } catch (error) {
      console.warn("[links] the system browser could not open the link:", error);
      return false;
    }
  }
  deps.open(url, "_blank", "noopener,noreferrer");
  return true;
}

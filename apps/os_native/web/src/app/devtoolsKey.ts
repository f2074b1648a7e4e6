// Ctrl+Shift+I and F12 open the web inspector inside the desktop program. Nothing happens while door
// mode is on or the app lock is showing: a lock that one key press leaves is no lock.
import { invoke } from "../bridge/ipc";
import { logger } from "../bridge/logger";

export const TOGGLE_DEVTOOLS = "plugin:webview|internal_toggle_devtools";

export interface DevtoolsKeyDeps {
  desktop: () => boolean;
  locked: () => boolean;
  toggle?: () => Promise<unknown>;
}

export function isDevtoolsKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey">): boolean {
  return event.key === "F12" || (event.ctrlKey && event.shiftKey && (event.key === "I" || event.key === "i"));
}

export function devtoolsKeyHandler(deps: DevtoolsKeyDeps): (event: KeyboardEvent) => void {
  const toggle = deps.toggle ?? (() => invoke(TOGGLE_DEVTOOLS));
  return (event) => {
    if (!isDevtoolsKey(event)) {
      return;
    }
    event.preventDefault();
    if (!deps.desktop() || deps.locked()) {
      return;
    }
    toggle().catch((error: unknown) => {
      const text = error instanceof Error ? error.message : String(error);
      console.error("Failed to toggle devtools:", error);
      logger.error("start", `Failed to toggle devtools: ${text}`);
    });
  };
}

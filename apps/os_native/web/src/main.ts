// Entry module: the screens arrive with their own work; for now the page starts the bridge's
// pieces that every screen relies on.
import { installLogForwarder, isDesktopHost, log, SecureTokenStorage, secureStorageStatus } from "./bridge";

async function start(): Promise<void> {
  const root = document.getElementById("root");
  if (root) {
    root.textContent = "Torvik";
    root.dataset.host = isDesktopHost() ? "desktop" : "browser";
  }
  if (isDesktopHost()) {
    try {
      await installLogForwarder();
    } catch (error) {
      console.warn("[start] native log forwarding unavailable:", error);
    }
  }
  const status = await secureStorageStatus(new SecureTokenStorage());
  log("info", "start", `secure storage ${status.secure ? "secure" : "local"}`);
}

void start();

// Entry module: the screens arrive with their own work; for now the page starts the bridge's
// pieces that every screen relies on. Importing the settings parses them: a build with broken
// settings stops here.
import { installLogForwarder, isDesktopHost, logger, SecureTokenStorage, secureStorageStatus } from "./bridge";
import { settings } from "./core/settings";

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
  logger.info("start", `Build target: API ${settings.PUBLIC_SERVER_URL}${settings.PUBLIC_SERVER_API_PATH}`);
  const status = await secureStorageStatus(new SecureTokenStorage());
  logger.info("start", `secure storage ${status.secure ? "secure" : "local"}`);
}

void start();

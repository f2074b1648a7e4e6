// Entry module: start-up in its fixed order. It carries no screen: each arrives in its own module.
// Importing the settings parses them: a build with broken settings stops here.
import { createElement } from "react";
import { createRoot } from "react-dom/client";

import { installLogForwarder, isDesktopHost, logger } from "./bridge";
import { settings } from "./core/settings";
import { App } from "./app/App";
import { runDesktopHooks } from "./app/desktopHooks";
import { devtoolsKeyHandler } from "./app/devtoolsKey";
import { buildRouter } from "./app/router";
import { connectivity, queryClient } from "./app/services";
import { installWindowListeners } from "./app/windowListeners";
import { installDeviceStatus, installTillHeartbeat } from "./fiscal/deviceServices";
import { installOfflineSale } from "./fiscal/offlineServices";
import { installFiscalization } from "./fiscal/services";
import { installOfflineStore } from "./offline/startup";
import { installCheckInReplay } from "./events/checkIn/services";
import { invalidateOnReconnect } from "./query/queryClient";
import { sessionPorts, setSessionPorts } from "./session/ports";
import { appLock, doorMode } from "./app/locks";

setSessionPorts({ appLock, doorMode });
const router = buildRouter();

async function startLogging(): Promise<void> {
  try {
    if (!isDesktopHost()) {
      throw new Error("no desktop program");
    }
    await installLogForwarder();
  } catch {
    console.warn("Failed to initialize diagnostic logging");
  }
  logger.info("start", "Diagnostic logging initialized");
  logger.info("start", `Build target: API ${settings.PUBLIC_SERVER_URL}${settings.PUBLIC_SERVER_API_PATH}`);
}
void startLogging();
installWindowListeners();

window.addEventListener(
  "keydown",
  devtoolsKeyHandler({
    desktop: isDesktopHost,
    locked: () => sessionPorts.doorMode.isConfigured() || document.querySelector("[data-lock-screen]") !== null,
  }),
);

installOfflineStore();
installFiscalization();
installDeviceStatus();
installTillHeartbeat();
installOfflineSale();
installCheckInReplay();
if (isDesktopHost()) {
  runDesktopHooks((name, error) => logger.error("start", `desktop start-up step ${name} failed`, error));
}
invalidateOnReconnect(queryClient, connectivity);

const root = document.getElementById("root");
if (root) {
  root.dataset.host = isDesktopHost() ? "desktop" : "browser";
  createRoot(root).render(createElement(App, { router }));
}

// The build settings as every other module reads them: parsed once when this module is evaluated.
// A build with a missing or broken setting throws here, and the interface does not start.
import { parseBuildSettings, type BuildSettings } from "./buildSettings";

export const settings: BuildSettings = parseBuildSettings({
  PUBLIC_SERVER_URL: import.meta.env.PUBLIC_SERVER_URL,
  PUBLIC_SERVER_API_PATH: import.meta.env.PUBLIC_SERVER_API_PATH,
  PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED: import.meta.env.PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED,
});

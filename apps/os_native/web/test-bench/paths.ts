// Where the browser tests write what a person may want to look at: under the repository's build folder.
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const WEB_DIR = fileURLToPath(new URL("../", import.meta.url));
export const BUILD_DIR = process.env.TORVIK_WEB_E2E_OUT ?? join(WEB_DIR, "../../../build/web-e2e");
export const SCREENSHOT_DIR = join(BUILD_DIR, "screenshots");

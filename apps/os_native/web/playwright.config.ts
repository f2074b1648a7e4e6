import { join } from "node:path";

import { defineConfig } from "@playwright/test";

import { origins } from "./test-bench/origins";
import { BUILD_DIR } from "./test-bench/paths";
import { benchServers, browserUse } from "./test-bench/playwrightShared";

// The browser tests run against the production build of the bench mode (dist-bench: the interface's
// bundle plus the bench pages), served by Vite's preview server on its own loopback origin, and call
// the back-end double on another.
const page = new URL(process.env.TORVIK_BENCH_ORIGIN ?? origins.page);
const double = new URL(origins.double);

export default defineConfig({
  testDir: "e2e",
  // Reference pictures kept beside the tests, named for the picture and the platform.
  snapshotPathTemplate: "{testDir}/snapshots/{arg}{-platform}{ext}",
  outputDir: join(BUILD_DIR, "results"),
  fullyParallel: true,
  workers: Number(process.env.TORVIK_E2E_WORKERS ?? 4),
  forbidOnly: true,
  retries: 0,
  timeout: 30_000,
  expect: { timeout: 5_000 },
  reporter: [["list"], ["json", { outputFile: join(BUILD_DIR, "report.json") }]],
  use: browserUse(page),
  webServer: benchServers(page, double, "test"),
});

import { join } from "node:path";

import { defineConfig } from "@playwright/test";

import { origins } from "./test-bench/origins";
import { BUILD_DIR } from "./test-bench/paths";
import { benchServers, browserUse } from "./test-bench/playwrightShared";

// The main road against the real fiscal processor: the bench build and the back-end double with the
// demo seed, whose till's E-SDC is torvik-lpfr-host on 127.0.0.1:8989. The processor, its card and
// TaxCore are started beforehand (scripts/fixtures/road-stack, the test command's road stage), so the
// ordinary browser tests never run this one.
const page = new URL(origins.page);
const double = new URL(origins.double);

export default defineConfig({
  testDir: "e2e-road",
  outputDir: join(BUILD_DIR, "road-results"),
  workers: 1,
  forbidOnly: true,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [["list"], ["json", { outputFile: join(BUILD_DIR, "road-report.json") }]],
  use: browserUse(page),
  webServer: benchServers(page, double, "demo"),
});

// What the two Playwright configurations share: the browser the tests drive and the two servers they
// start (Vite's preview of the bench build on the page origin, the back-end double on its own origin
// with the named seed).
import type { PlaywrightTestConfig } from "@playwright/test";

import { CHROMIUM_ARGS, findChromium } from "./chromium";

export function browserUse(page: URL): NonNullable<PlaywrightTestConfig["use"]> {
  return {
    baseURL: page.origin,
    browserName: "chromium",
    headless: true,
    launchOptions: { executablePath: findChromium(), args: CHROMIUM_ARGS },
    viewport: { width: 1024, height: 768 },
    locale: "sr-Latn-RS",
    timezoneId: "Europe/Belgrade",
    trace: "off",
  };
}

export function benchServers(page: URL, double: URL, seed: "test" | "demo"): NonNullable<PlaywrightTestConfig["webServer"]> {
  return [
    {
      command: `npx vite preview --mode bench --host ${page.hostname} --port ${page.port} --strictPort`,
      url: `${page.origin}/test-bench/bench.html`,
      reuseExistingServer: false,
      timeout: 60_000,
      stdout: "ignore",
      stderr: "pipe",
    },
    {
      command: `npm run --silent double -- --host ${double.hostname} --port ${double.port} --seed ${seed}`,
      url: `${double.origin}/healthcheck`,
      reuseExistingServer: false,
      timeout: 60_000,
      stdout: "ignore",
      stderr: "pipe",
    },
  ];
}

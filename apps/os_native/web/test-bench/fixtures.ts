// The browser tests' fixtures: every page runs inside the fake desktop program (desktop: false gives a
// plain browser), and a test fails on any console error it did not say it expects.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";

import { test as base, expect, type Page } from "@playwright/test";

import { FakeDesktop } from "./fakeDesktop";
import { DELIVER, HOST_BINDING, INIT_SCRIPT } from "./initScript";
import { SCREENSHOT_DIR } from "./paths";

export interface ConsoleGuard {
  // Console errors matching the pattern are expected by this test.
  allow(pattern: RegExp): void;
  readonly errors: readonly string[];
  unexpected(): string[];
}

interface Fixtures {
  inDesktop: boolean;
  desktop: FakeDesktop;
  consoleGuard: ConsoleGuard;
  saveScreenshot: (name: string) => Promise<string>;
}

export const test = base.extend<Fixtures>({
  inDesktop: [true, { option: true }],

  desktop: [
    async ({ context, inDesktop }, use) => {
      const fake = new FakeDesktop();
      if (inDesktop) {
        await context.exposeBinding(HOST_BINDING, (_source, command: string, args: Record<string, unknown>) =>
          fake.handle(command, args),
        );
        await context.addInitScript(INIT_SCRIPT);
      }
      fake.attach(async (handlers, raw) => {
        for (const page of context.pages()) {
          await page.evaluate(
            ([name, h, r]) => (window as unknown as Record<string, (a: unknown, b: unknown) => void>)[name]?.(h, r),
            [DELIVER, handlers, raw] as const,
          );
        }
      });
      await use(fake);
    },
    { auto: true },
  ],

  consoleGuard: [
    async ({ page }, use) => {
      const errors: string[] = [];
      const allowed: RegExp[] = [];
      page.on("console", (message) => {
        if (message.type() === "error") {
          errors.push(message.text());
        }
      });
      page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
      const guard: ConsoleGuard = {
        allow: (pattern) => allowed.push(pattern),
        errors,
        unexpected: () => errors.filter((e) => !allowed.some((p) => p.test(e))),
      };
      await use(guard);
      const bad = guard.unexpected();
      if (bad.length > 0) {
        throw new Error(`unexpected console errors:\n  ${bad.join("\n  ")}`);
      }
    },
    { auto: true },
  ],

  // A full-page screenshot under the build folder, named by the test file and the given name. Running
  // animations are taken at their end, so a sheet that is still sliding in is pictured where it stops.
  saveScreenshot: async ({ page }, use, testInfo) => {
    await use(async (name: string) => {
      const file = join(SCREENSHOT_DIR, `${testInfo.titlePath[0]?.replace(/\.spec\.ts$/, "") ?? "test"}-${name}.png`);
      mkdirSync(dirname(file), { recursive: true });
      await page.screenshot({ path: file, fullPage: true, animations: "disabled" });
      return file;
    });
  },
});

export { expect };
export type { Page };

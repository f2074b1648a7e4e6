// The browser the tests drive: Debian's chromium found on PATH (or TORVIK_CHROMIUM); never a download.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";

export function findChromium(): string {
  const chosen = process.env.TORVIK_CHROMIUM;
  if (chosen) {
    return chosen;
  }
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no chromium on PATH: install Debian's chromium (scripts/setup does) or set TORVIK_CHROMIUM");
}

// Without these Chromium keeps calling outside hosts, which this network refuses.
export const CHROMIUM_ARGS = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

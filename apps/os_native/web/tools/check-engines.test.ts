import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { afterEach, describe, expect, it } from "vitest";

const SCRIPT = fileURLToPath(new URL("./check-engines.mjs", import.meta.url));
const SEMVER = fileURLToPath(new URL("../node_modules/semver", import.meta.url));

let dir: string | undefined;
afterEach(() => {
  if (dir) {
    rmSync(dir, { recursive: true, force: true });
  }
});

function install(packages: Record<string, string | undefined>): string {
  dir = mkdtempSync(join(tmpdir(), "engines-"));
  writeFileSync(join(dir, "package.json"), "{}");
  cpSync(SEMVER, join(dir, "node_modules", "semver"), { recursive: true });
  for (const [name, range] of Object.entries(packages)) {
    const at = join(dir, "node_modules", ...name.split("/"));
    mkdirSync(at, { recursive: true });
    writeFileSync(join(at, "package.json"), JSON.stringify({ name, version: "1.0.0", ...(range ? { engines: { node: range } } : {}) }));
  }
  return join(dir, "node_modules");
}

describe("the engines check", () => {
  it("passes packages that admit Node 18.20 or say nothing", () => {
    const run = spawnSync(process.execPath, [SCRIPT, install({ a: ">=18", "@scope/b": "^18.18.0 || >=20", c: undefined })], { encoding: "utf8" });
    expect(run.status).toBe(0);
    expect(run.stdout).toMatch(/all 4 installed packages admit Node 18\.20\.4/);
  });

  it("fails and names each package whose engines exclude Node 18.20", () => {
    const run = spawnSync(process.execPath, [SCRIPT, install({ ok: ">=18", "@tanstack/new": ">=20.19", seroval: "^20 || >=22" })], { encoding: "utf8" });
    expect(run.status).toBe(1);
    expect(run.stderr).toContain('@tanstack/new@1.0.0 (engines.node ">=20.19")');
    expect(run.stderr).toContain('seroval@1.0.0 (engines.node "^20 || >=22")');
    expect(run.stderr).not.toContain("ok@");
  });
});

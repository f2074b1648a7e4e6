// Holds the Node floor: every installed package's "engines.node" must admit Node 18.20 (Debian
// bookworm's), whatever Node this machine runs. Names each package that does not, and fails.
//   node tools/check-engines.mjs [node_modules folder]
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const FLOOR = "18.20.4";
const root = resolve(process.argv[2] ?? "node_modules");
const semver = createRequire(join(root, "..", "package.json"))("semver");

const refused = [];
let checked = 0;

function visit(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name.startsWith(".")) {
      continue;
    }
    const path = join(dir, entry.name);
    if (entry.name.startsWith("@")) {
      visit(path);
      continue;
    }
    const manifest = join(path, "package.json");
    if (existsSync(manifest)) {
      checked += 1;
      const pkg = JSON.parse(readFileSync(manifest, "utf8"));
      const range = pkg.engines?.node;
      if (typeof range === "string" && !semver.satisfies(FLOOR, range)) {
        refused.push(`${pkg.name}@${pkg.version} (engines.node "${range}")`);
      }
    }
    const nested = join(path, "node_modules");
    if (existsSync(nested)) {
      visit(nested);
    }
  }
}

if (!existsSync(root)) {
  console.error(`engines: no ${root}; run npm ci first`);
  process.exit(1);
}
visit(root);
if (checked === 0) {
  console.error(`engines: no package found under ${root}`);
  process.exit(1);
}
if (refused.length > 0) {
  console.error(`engines: ${refused.length} installed package(s) do not run on Node ${FLOOR}:`);
  for (const line of refused) {
    console.error(`  ${line}`);
  }
  process.exit(1);
}
console.log(`engines: all ${checked} installed packages admit Node ${FLOOR}`);

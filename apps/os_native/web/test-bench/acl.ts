// What the window "main" may call, read from the same files the desktop program's access list is built
// from (shell/capabilities/main.json and shell/permissions/*.json), so the fake bridge admits exactly
// what the program admits.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const SHELL_DIR = fileURLToPath(new URL("../../shell/", import.meta.url));

interface ManifestFile {
  name: string;
  default: string[];
  commands?: string[];
  permissions?: { identifier: string; allow?: string[]; deny?: string[] }[];
}

interface Manifest {
  name: string;
  defaults: string[];
  allows: Map<string, string[]>;
}

function dashed(command: string): string {
  return command.replaceAll("_", "-");
}

function readManifest(file: ManifestFile): Manifest {
  const allows = new Map<string, string[]>();
  for (const c of file.commands ?? []) {
    allows.set(`allow-${dashed(c)}`, [c]);
    allows.set(`deny-${dashed(c)}`, []);
  }
  for (const p of file.permissions ?? []) {
    allows.set(p.identifier, p.allow ?? []);
  }
  return { name: file.name, defaults: file.default, allows };
}

// "core:app" governs "plugin:app|..."; any other manifest p governs "plugin:p|...".
function governedPlugin(manifest: string): string {
  return manifest.startsWith("core:") ? manifest.slice("core:".length) : manifest;
}

export interface AccessList {
  windows: string[];
  // Full names of the plugin commands the window may call.
  allowed: Set<string>;
}

export function loadAccessList(shellDir: string = SHELL_DIR): AccessList {
  const manifests = new Map<string, Manifest>();
  const dir = join(shellDir, "permissions");
  for (const name of readdirSync(dir).filter((n) => n.endsWith(".json")).sort()) {
    const m = readManifest(JSON.parse(readFileSync(join(dir, name), "utf8")) as ManifestFile);
    manifests.set(m.name, m);
  }
  const capability = JSON.parse(readFileSync(join(shellDir, "capabilities", "main.json"), "utf8")) as {
    windows: string[];
    permissions: string[];
  };
  const allowed = new Set<string>();
  const grant = (reference: string, depth: number): void => {
    if (depth > 8) {
      throw new Error(`default sets refer to each other in a cycle at ${reference}`);
    }
    const colon = reference.lastIndexOf(":");
    const manifest = manifests.get(reference.slice(0, colon));
    const id = reference.slice(colon + 1);
    if (!manifest) {
      throw new Error(`permission reference ${reference} names no manifest`);
    }
    if (id === "default") {
      for (const entry of manifest.defaults) {
        grant(entry.includes(":") ? entry : `${manifest.name}:${entry}`, depth + 1);
      }
      return;
    }
    const commands = manifest.allows.get(id);
    if (commands === undefined) {
      throw new Error(`permission reference ${reference} names no permission`);
    }
    for (const c of commands) {
      allowed.add(`plugin:${governedPlugin(manifest.name)}|${c}`);
    }
  };
  for (const reference of capability.permissions) {
    grant(reference, 0);
  }
  return { windows: capability.windows, allowed };
}

// The host's own answer to a call from window "main" before any command runs: null admits it.
export function refusal(list: AccessList, command: string): string | null {
  if (!command.startsWith("plugin:")) {
    return null;
  }
  return list.allowed.has(command) ? null : `Command ${command} not allowed by ACL`;
}

// DesktopHostCheck: whether the page runs inside the desktop application's window.
import type { HostGlobal } from "./ipc";

let insideForTesting: boolean | undefined;

// Tests that install a fake bridge say here whether the page counts as inside the host.
export function setDesktopHostForTesting(inside: boolean | undefined): void {
  insideForTesting = inside;
}

// The runtime flag the framework sets on the global object.
export function isDesktopHost(global: object = globalThis): boolean {
  if (insideForTesting !== undefined && global === globalThis) {
    return insideForTesting;
  }
  return (global as HostGlobal).__TORVIK_DESKTOP__ === true;
}

// The test of modules loaded on demand: the window carries the framework's IPC bridge object.
export function hasIpcBridge(global: object = globalThis): boolean {
  if (insideForTesting !== undefined && global === globalThis) {
    return insideForTesting;
  }
  const bridge = (global as HostGlobal).__TORVIK__;
  return typeof bridge === "object" && bridge !== null && typeof bridge.invoke === "function";
}

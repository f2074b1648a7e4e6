// The page runs in a web view, where `crypto` is a global; Node 18 offers it only as a module export,
// so the unit tests give it the same global.
import { webcrypto } from "node:crypto";

if (!("crypto" in globalThis)) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true });
}

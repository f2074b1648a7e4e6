// The page runs in a web view, where `crypto` is a global with WebCrypto. Node 18 offers WebCrypto only
// as a module export, and jsdom's `crypto` there has no `subtle`: the unit tests get Node's.
import { webcrypto } from "node:crypto";

if (!("crypto" in globalThis) || globalThis.crypto?.subtle === undefined) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
}

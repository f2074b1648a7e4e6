// The page runs in a web view, where `crypto` is a global with WebCrypto. Node 18 offers WebCrypto only
// as a module export, and jsdom's `crypto` there has no `subtle`: the unit tests get Node's.
import { File as NodeFile } from "node:buffer";
import { webcrypto } from "node:crypto";

if (!("crypto" in globalThis) || globalThis.crypto?.subtle === undefined) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
}

// Node 18 has File only as a module export (a global from Node 20 on); jsdom brings its own.
if (!("File" in globalThis)) {
  Object.defineProperty(globalThis, "File", { value: NodeFile, configurable: true, writable: true });
}

// Unit tests' browser database: fake-indexeddb's globals, and a fresh empty database per test.
import "fake-indexeddb/auto";

import { IDBFactory } from "fake-indexeddb";

export function freshDatabase(): void {
  globalThis.indexedDB = new IDBFactory();
}

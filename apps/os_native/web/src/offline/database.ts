// The browser database "torvik-local": the outbox and the shape snapshots. Every operation opens its
// own connection, runs one request in one transaction and closes the connection when the transaction
// completes, so no long-lived handle can block a later version's upgrade in another page.
import { openDB, type IDBPDatabase, type IDBPObjectStore } from "idb";

import { localDatabase } from "../core/storageKeys";

export type LocalStoreName = (typeof localDatabase.stores)[keyof typeof localDatabase.stores];

export function hasLocalDatabase(): boolean {
  return typeof indexedDB !== "undefined";
}

function open(): Promise<IDBPDatabase> {
  return openDB(localDatabase.name, localDatabase.version, {
    upgrade(db) {
      if (!db.objectStoreNames.contains(localDatabase.stores.outbox)) {
        db.createObjectStore(localDatabase.stores.outbox, { keyPath: "id", autoIncrement: true });
      }
      if (!db.objectStoreNames.contains(localDatabase.stores.shapeCache)) {
        db.createObjectStore(localDatabase.stores.shapeCache, { keyPath: "key" });
      }
    },
  });
}

type Store<M extends IDBTransactionMode> = IDBPObjectStore<unknown, [LocalStoreName], LocalStoreName, M>;

// The request's result is the operation's result; a request error is its failure.
export async function inStore<T, M extends IDBTransactionMode>(name: LocalStoreName, mode: M, request: (store: Store<M>) => Promise<T>): Promise<T> {
  const db = await open();
  try {
    const tx = db.transaction(name, mode);
    const [result] = await Promise.all([request(tx.store as Store<M>), tx.done]);
    return result;
  } finally {
    db.close();
  }
}

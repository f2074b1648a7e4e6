// Puts entries into the page's offline outbox (the browser database "torvik-local", version 2) as the
// outbox writes them, creating its stores when the page has not opened the database yet.
import type { Page } from "@playwright/test";

export async function putOutboxEntries(page: Page, entries: readonly Record<string, unknown>[]): Promise<void> {
  await page.evaluate(
    (rows) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("torvik-local", 2);
        open.onupgradeneeded = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains("outbox")) db.createObjectStore("outbox", { keyPath: "id", autoIncrement: true });
          if (!db.objectStoreNames.contains("shape-cache")) db.createObjectStore("shape-cache", { keyPath: "key" });
        };
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const tx = db.transaction("outbox", "readwrite");
          for (const row of rows) tx.objectStore("outbox").add(row);
          tx.oncomplete = () => {
            db.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    entries,
  );
}

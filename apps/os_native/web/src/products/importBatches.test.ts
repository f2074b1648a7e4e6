import { describe, expect, it } from "vitest";

import type { ProductImportRow } from "./csv";
import { importInBatches, ImportStopped } from "./ImportDialog";

const rows = (n: number): ProductImportRow[] => Array.from({ length: n }, (_, i) => ({ code: i + 1, name: `P${i + 1}`, price: 1 }));

describe("the import run", () => {
  it("adds up created, updated and refused rows over the batches of 200", async () => {
    const sizes: number[] = [];
    const totals = await importInBatches(rows(450), async (batch) => {
      sizes.push(batch.length);
      return { created: batch.length - 1, updated: 1, errors: sizes.length === 3 ? [{ code: 1, message: "no" }] : [] };
    });
    expect(sizes).toEqual([200, 200, 50]);
    expect(totals).toEqual({ created: 447, updated: 3, refused: 1 });
  });

  it("stops at a refused batch with what was stored before it", async () => {
    let sent = 0;
    const run = importInBatches(rows(450), async (batch) => {
      sent += 1;
      if (sent === 2) {
        throw new Error("Service unavailable");
      }
      return { created: batch.length, updated: 0, errors: [] };
    });
    await expect(run).rejects.toBeInstanceOf(ImportStopped);
    await expect(run).rejects.toMatchObject({ totals: { created: 200, updated: 0, refused: 0 }, message: "Service unavailable" });
    expect(sent).toBe(2);
  });
});

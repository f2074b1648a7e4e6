// A file import sent in batches, one after another in file order. A failed batch stops the run; the
// batches before it stay stored, so running the same file again is safe.

export function batchesOf<T>(rows: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < rows.length; i += size) {
    out.push(rows.slice(i, i + size));
  }
  return out;
}

// The run's stop: the message is the failed batch's; the importer's subclass carries what was stored.
export class ImportRunStopped extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
  }
}

// `sent` hears each answer with the rows sent so far; `stopped` makes the error a failed batch throws.
export async function sendInBatches<T, A>(
  rows: readonly T[],
  size: number,
  send: (batch: T[]) => Promise<A>,
  sent: (answer: A, batch: T[], done: number) => void,
  stopped: (reason: unknown) => ImportRunStopped,
): Promise<void> {
  let done = 0;
  for (const batch of batchesOf(rows, size)) {
    let answer: A;
    try {
      answer = await send(batch);
    } catch (error) {
      throw stopped(error);
    }
    done += batch.length;
    sent(answer, batch, done);
  }
}

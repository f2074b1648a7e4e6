// A bound on one piece of synchronisation work: the promise, or a failure once ms have passed.
export const DEFAULT_TIME_LIMIT_MS = 30_000;

export function withTimeLimit<T>(promise: Promise<T>, label: string, ms: number = DEFAULT_TIME_LIMIT_MS): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// A value that follows its source after a quiet time (the search boxes wait 300 ms).
import { useEffect, useRef, useState } from "react";

export const SEARCH_DEBOUNCE_MS = 300;

export function useDebounced<T>(value: T, ms = SEARCH_DEBOUNCE_MS): T {
  const [out, setOut] = useState(value);
  useEffect(() => {
    const id = setTimeout(() => setOut(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
  return out;
}

// Calls report with the latest value once the value has been quiet for ms; not on the first render.
export function useDebouncedReport<T>(value: T, report: ((value: T) => void) | undefined, ms = SEARCH_DEBOUNCE_MS): void {
  const first = useRef(true);
  const latest = useRef(report);
  latest.current = report;
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const id = setTimeout(() => latest.current?.(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
}

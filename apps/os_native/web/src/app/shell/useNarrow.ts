// Narrow screens are windows below 768 pixels wide, the same threshold everywhere in the shell.
import { useSyncExternalStore } from "react";

const QUERY = "(max-width: 767.98px)";

function subscribe(changed: () => void): () => void {
  const media = window.matchMedia?.(QUERY);
  media?.addEventListener?.("change", changed);
  return () => media?.removeEventListener?.("change", changed);
}

export function useNarrow(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => window.matchMedia?.(QUERY).matches ?? window.innerWidth < 768,
    () => false,
  );
}

// The settings form as a hook over its state, following the service's data as it loads.
import { useCallback, useEffect, useState } from "react";

import { createFormState, discard, isDirty, loaded, resetTo, setAll, setField, type FormValues, type SettingsFormState } from "./formState";

export interface SettingsForm<V extends FormValues> {
  values: V;
  baseline: V | null;
  dirty: boolean;
  set: <K extends keyof V>(field: K, value: V[K]) => void;
  setAll: (values: V) => void;
  discard: () => void;
  reset: (values: V) => void;
}

export function useSettingsForm<V extends FormValues>(empty: V, data: V | null | undefined): SettingsForm<V> {
  const [state, setState] = useState<SettingsFormState<V>>(() => createFormState(empty, data));
  useEffect(() => {
    if (data) {
      setState((s) => loaded(s, data));
    }
  }, [data]);
  return {
    values: state.values,
    baseline: state.baseline,
    dirty: isDirty(state),
    set: useCallback((field, value) => setState((s) => setField(s, field, value)), []),
    setAll: useCallback((values: V) => setState((s) => setAll(s, values)), []),
    discard: useCallback(() => setState((s) => discard(s)), []),
    reset: useCallback((values: V) => setState(resetTo(values)), []),
  };
}

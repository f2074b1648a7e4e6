// The settings form's state: the edited values beside the baseline last loaded from or saved to the
// service. Texts compare after trimming, so a trailing blank is no change; anything else by identity.
export type FormValues = Readonly<Record<string, unknown>>;

export interface SettingsFormState<V extends FormValues> {
  values: V;
  baseline: V | null;
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (typeof a === "string" && typeof b === "string") {
    return a.trim() === b.trim();
  }
  return Object.is(a, b);
}

export function sameValues<V extends FormValues>(a: V, b: V): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((k) => sameValue(a[k], b[k]));
}

export function fieldDirty<V extends FormValues>(state: SettingsFormState<V>, field: keyof V): boolean {
  return state.baseline !== null && !sameValue(state.values[field], state.baseline[field]);
}

export function isDirty<V extends FormValues>(state: SettingsFormState<V>): boolean {
  return state.baseline !== null && !sameValues(state.values, state.baseline);
}

// Empty values until the service's data arrives (none while loading).
export function createFormState<V extends FormValues>(empty: V, data: V | null | undefined): SettingsFormState<V> {
  return data ? { values: data, baseline: data } : { values: empty, baseline: null };
}

export function setField<V extends FormValues, K extends keyof V>(state: SettingsFormState<V>, field: K, value: V[K]): SettingsFormState<V> {
  return { ...state, values: { ...state.values, [field]: value } };
}

export function setAll<V extends FormValues>(state: SettingsFormState<V>, values: V): SettingsFormState<V> {
  return { ...state, values };
}

export function discard<V extends FormValues>(state: SettingsFormState<V>): SettingsFormState<V> {
  return state.baseline ? { ...state, values: state.baseline } : state;
}

// After a save: both the values and the baseline become the answer.
export function resetTo<V extends FormValues>(values: V): SettingsFormState<V> {
  return { values, baseline: values };
}

// The service's data changed: the same data changes nothing; edits in progress stay and only the
// baseline moves; otherwise both follow the data.
export function loaded<V extends FormValues>(state: SettingsFormState<V>, data: V): SettingsFormState<V> {
  if (state.baseline !== null && sameValues(state.baseline, data)) {
    return state;
  }
  if (isDirty(state)) {
    return { ...state, baseline: data };
  }
  return { values: data, baseline: data };
}

import { describe, expect, it } from "vitest";

import { createFormState, discard, fieldDirty, isDirty, loaded, resetTo, setAll, setField } from "./formState";

const empty = { name: "", city: "", count: 0 as number | null };
const data = { name: "Firma", city: "Novi Sad", count: 1 as number | null };

describe("the settings form state", () => {
  it("is not dirty for a trailing blank, and is for a changed text or number", () => {
    const state = createFormState(empty, data);
    expect(isDirty(setField(state, "name", "Firma  "))).toBe(false);
    expect(isDirty(setField(state, "name", "Firma 2"))).toBe(true);
    expect(fieldDirty(setField(state, "name", "Firma 2"), "city")).toBe(false);
    expect(isDirty(setField(state, "count", 2))).toBe(true);
    expect(isDirty(setField(state, "count", null))).toBe(true);
  });

  it("starts with empty values and no baseline while loading, and is never dirty then", () => {
    const state = createFormState(empty, null);
    expect(state).toEqual({ values: empty, baseline: null });
    expect(isDirty(setField(state, "name", "x"))).toBe(false);
  });

  it.each([
    ["the same data changes nothing", (s: ReturnType<typeof createFormState<typeof data>>) => s, { ...data }, data, data],
    ["edits stay and only the baseline moves", (s: ReturnType<typeof createFormState<typeof data>>) => setField(s, "city", "Beograd"), { ...data, name: "Nova" }, { ...data, city: "Beograd" }, { ...data, name: "Nova" }],
    ["without edits both follow the data", (s: ReturnType<typeof createFormState<typeof data>>) => s, { ...data, name: "Nova" }, { ...data, name: "Nova" }, { ...data, name: "Nova" }],
  ])("on new data, %s", (_name, edit, incoming, values, baseline) => {
    const after = loaded(edit(createFormState(empty, data)), incoming);
    expect(after.values).toEqual(values);
    expect(after.baseline).toEqual(baseline);
  });

  it("keeps the same state object when the same data arrives again", () => {
    const state = setField(createFormState(empty, data), "name", "Firma ");
    expect(loaded(state, { ...data })).toBe(state);
  });

  it("takes the first data as both values and baseline", () => {
    expect(loaded(createFormState(empty, null), data)).toEqual({ values: data, baseline: data });
  });

  it("discards back to the baseline, sets all values, and resets both to a saved answer", () => {
    const edited = setAll(createFormState(empty, data), { name: "A", city: "B", count: 5 });
    expect(isDirty(edited)).toBe(true);
    expect(discard(edited).values).toEqual(data);
    const saved = resetTo({ name: "A", city: "B", count: 5 });
    expect(saved.baseline).toEqual(saved.values);
    expect(isDirty(saved)).toBe(false);
  });
});

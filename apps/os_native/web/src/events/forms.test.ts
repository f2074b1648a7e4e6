import { describe, expect, it } from "vitest";

import type { EvLocationListItem } from "../contract/events.venues";
import { eventCreateInput, eventUpdateInput, locationCreateInput, locationUpdateInput, venuePage } from "./forms";

describe("the event sheet's input", () => {
  it.each([
    [
      "trimmed, with a description and a label",
      { name: " Hamlet ", description: " Drama ", fiscalTaxLabel: " Ђ ", archived: "on", onlineSale: "on" },
      { name: "Hamlet", description: "Drama", fiscalTaxLabel: "Ђ", archived: true, onlineSale: true },
      { id: "e1", name: "Hamlet", description: "Drama", fiscalTaxLabel: "Ђ", archived: true, onlineSale: true },
    ],
    [
      "blanks: no description on create, null on update, no label",
      { name: "Jazz", description: "   ", fiscalTaxLabel: "" },
      { name: "Jazz", fiscalTaxLabel: null, archived: false, onlineSale: false },
      { id: "e1", name: "Jazz", description: null, fiscalTaxLabel: null, archived: false, onlineSale: false },
    ],
  ])("%s", (_name, fields, created, updated) => {
    expect(eventCreateInput(fields)).toEqual(created);
    expect(eventUpdateInput("e1", fields)).toEqual(updated);
  });

  it("the location sheet trims and leaves a blank description out, or sends null on update", () => {
    expect(locationCreateInput({ name: " Sala ", description: " " })).toEqual({ name: "Sala" });
    expect(locationUpdateInput("l1", { name: "Sala", description: "" })).toEqual({ id: "l1", name: "Sala", description: null });
    expect(locationUpdateInput("l1", { name: "Sala", description: " Mala " })).toEqual({ id: "l1", name: "Sala", description: "Mala" });
  });
});

describe("the venue list in the browser", () => {
  const at = new Date(0);
  const venue = (id: string, name: string, sectionCount: number, seatCount: number, description: string | null = null): EvLocationListItem => ({
    id, name, description, seatsNo: null, mapCanvas: null, createdAt: at, updatedAt: at, sectionCount, seatCount,
  });
  const all = [venue("a", "Velika scena", 3, 160), venue("b", "Mala scena", 0, 0, "Sala na spratu"), venue("c", "Amfiteatar", 1, 400)];

  it.each([
    ["as loaded", { search: "", sort: null }, ["a", "b", "c"], 3],
    ["by name", { search: "", sort: { id: "name", desc: false } }, ["c", "b", "a"], 3],
    ["by seats, most first", { search: "", sort: { id: "seats", desc: true } }, ["c", "a", "b"], 3],
    ["by sections", { search: "", sort: { id: "sections", desc: false } }, ["b", "c", "a"], 3],
    ["searched in the description, any case", { search: " SPRATU ", sort: null }, ["b"], 1],
    ["searched in the name", { search: "scena", sort: { id: "name", desc: true } }, ["a", "b"], 2],
  ])("%s", (_name, query, ids, total) => {
    const page = venuePage(all, { ...query, page: 1, pageSize: 10 });
    expect(page.data.map((v) => v.id)).toEqual(ids);
    expect(page.total).toBe(total);
  });

  it("cuts the page", () => {
    expect(venuePage(all, { search: "", sort: null, page: 2, pageSize: 2 })).toMatchObject({ data: [{ id: "c" }], total: 3, page: 2, pageSize: 2 });
  });
});

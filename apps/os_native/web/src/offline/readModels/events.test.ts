import { describe, expect, it } from "vitest";

import { OfflineEvents } from "./events";
import type { Row, ShapeSource } from "./source";

function rowsOf(shapes: Record<string, Row[]>): ShapeSource {
  return { readRows: async (shape) => shapes[shape] ?? [], warm: () => undefined, load: async (shape) => shapes[shape] ?? [] };
}

const NOW = new Date("2026-06-10T12:00:00Z");
const at = (iso: string) => iso.replace("T", " ").replace("Z", "+00");

const shapes: Record<string, Row[]> = {
  events: [
    { id: "e-hamlet", name: "Hamlet", description: "Tragedija u pet činova", fiscal_tax_label: "Ђ", archived: false, online_sale: true, created_at: at("2026-01-01T10:00:00Z"), updated_at: at("2026-05-01T10:00:00Z") },
    { id: "e-jazz", name: "Jazz veče", description: null, fiscal_tax_label: null, archived: "true", online_sale: "false", created_at: at("2026-01-01T10:00:00Z"), updated_at: at("2026-05-03T10:00:00Z") },
    { id: "e-ballet", name: "Labudovo jezero", description: "Balet", archived: false, online_sale: true, created_at: "", updated_at: at("2026-05-02T10:00:00Z") },
  ],
  "event-locations": [
    { id: "loc-big", name: "Velika scena", seats_no: 300, map_canvas: '{"version":1,"width":1200,"height":800}' },
    { id: "loc-small", name: "Mala scena", seats_no: "80", map_canvas: "{not json" },
  ],
  "event-displays": [
    // Started two hours ago and still running: not the next performance.
    { id: "d-1", event_id: "e-hamlet", location_id: "loc-big", start_time: at("2026-06-10T10:00:00Z"), capacity_snapshot: 250, status: "active", presentation: '{"genre":"drama","sectionNotes":{"s1":{"line1":"Ulaz A"}}}', online_sale: true },
    { id: "d-2", event_id: "e-hamlet", location_id: "loc-small", start_time: at("2026-06-12T19:00:00Z"), capacity_snapshot: null, status: "draft", presentation: null, online_sale: "false" },
    { id: "d-3", event_id: "e-hamlet", location_id: "loc-big", start_time: at("2026-06-11T19:00:00Z"), capacity_snapshot: "100", status: "closed", presentation: "broken{", online_sale: true },
    { id: "d-4", event_id: "e-ballet", location_id: "loc-unknown", start_time: at("2026-07-01T19:00:00Z"), status: "active" },
  ],
  "event-sections": [
    { id: "s-2", location_id: "loc-big", title: "Parter", section_props: '{"version":1,"layout":{"mapV1":{"x":0,"y":0,"seats":[]}},"style":{}}' },
    { id: "s-1", location_id: "loc-big", title: "Balkon", section_props: { version: 1, layout: {}, style: {} } },
  ],
  "event-seats": [
    { id: "seat-b2", location_id: "loc-big", section_id: "s-2", seat_row: "B", seat_number: "2" },
    { id: "seat-a10", location_id: "loc-big", section_id: "s-2", seat_row: "A", seat_number: "10" },
    { id: "seat-a2", location_id: "loc-big", section_id: "s-2", seat_row: "A", seat_number: "2" },
  ],
};

const offline = new OfflineEvents(rowsOf(shapes), () => NOW);

describe("offline events", () => {
  it.each([
    ["all, newest change first", {}, ["e-jazz", "e-ballet", "e-hamlet"], 3],
    ["active only", { archived: "active" as const }, ["e-ballet", "e-hamlet"], 2],
    ["archived only (flag given as text)", { archived: "archived" as const }, ["e-jazz"], 1],
    ["search in the description, any case", { search: "  TRAGED " }, ["e-hamlet"], 1],
    ["search in the name", { search: "jezero" }, ["e-ballet"], 1],
    ["the second page of two a page", { page: 2, pageSize: 2 }, ["e-hamlet"], 3],
  ])("%s", async (_name, query, ids, total) => {
    const answer = await offline.listEvents(query);
    expect(answer.data.map((e) => e.id)).toEqual(ids);
    expect(answer.total).toBe(total);
  });

  it("counts displays, sells nothing, takes the venue's seats without a snapshot and skips a started display", async () => {
    const { data } = await offline.listEvents({ search: "hamlet" });
    expect(data[0]).toMatchObject({ displayCount: 3, soldTicketCount: 0, capacity: 250 + 80 + 100, fiscalTaxLabel: "Ђ", onlineSale: true });
    expect(data[0]!.nextDisplayStart?.toISOString()).toBe("2026-06-12T19:00:00.000Z");
    const ballet = (await offline.listEvents({ search: "balet" })).data[0]!;
    expect(ballet).toMatchObject({ capacity: null, displayCount: 1 });
    expect(ballet.createdAt.getTime()).toBe(0);
    const jazz = (await offline.listEvents({ archived: "archived" })).data[0]!;
    expect(jazz).toMatchObject({ archived: true, onlineSale: false, displayCount: 0, nextDisplayStart: null, capacity: null });
  });

  it("answers displays by start with JSON columns read from text", async () => {
    const displays = await offline.listEvDisplays("e-hamlet");
    expect(displays.map((d) => d.id)).toEqual(["d-1", "d-3", "d-2"]);
    expect(displays[0]).toMatchObject({ soldTicketCount: 0, capacitySnapshot: 250, presentation: { genre: "drama", sectionNotes: { s1: { line1: "Ulaz A" } } } });
    expect(displays[1]).toMatchObject({ capacitySnapshot: 100, presentation: null, status: "closed" });
    expect(displays[2]).toMatchObject({ capacitySnapshot: null, onlineSale: false, status: "draft" });
  });

  it("answers venues with their counts, sections by title and seats by row then number as text", async () => {
    const venues = await offline.listEvLocations();
    expect(venues.map((v) => [v.name, v.sectionCount, v.seatCount, v.seatsNo])).toEqual([
      ["Mala scena", 0, 0, 80],
      ["Velika scena", 2, 3, 300],
    ]);
    expect(venues[0]!.mapCanvas).toBeNull();
    expect(venues[1]!.mapCanvas).toEqual({ version: 1, width: 1200, height: 800 });
    expect((await offline.listEvSections("loc-big")).map((s) => [s.title, Object.keys(s.sectionProps.layout)])).toEqual([
      ["Balkon", []],
      ["Parter", ["mapV1"]],
    ]);
    expect((await offline.listEvSeats("loc-big")).map((s) => s.id)).toEqual(["seat-a10", "seat-a2", "seat-b2"]);
  });

  it.each([
    ["an event", () => offline.getEvent("e-missing"), "This event is not available offline"],
    ["a venue", () => offline.getEvLocation("loc-missing"), "This venue is not available offline"],
  ])("a missing %s is not available offline", async (_name, read, message) => {
    await expect(read()).rejects.toThrow(message);
  });
});

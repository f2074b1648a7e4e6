// The double's ticketing records through the real client: the venue map status counts what an import
// deletes, the import replaces the sections, seats and canvas and drops the prices and holds, a zone
// group keeps one zone per scope, and the row sets serve the same records.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<unknown>>;

describe("the ticketing records in the double", () => {
  const bench = doubleForTests();

  const events = () => (createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-events-token", getLocale: () => "en" }) as unknown as { events: Procs }).events;

  it("counts the venue's zones, overrides and active holds, and an import replaces the map and drops them", async () => {
    const api = events();
    expect(await api.getEvLocationVenueMapStatus!({ locationId: "loc-letnja" })).toEqual({ hasTickets: false, priceZoneCount: 2, seatPriceOverrideCount: 1, activeHoldCount: 2 });
    const answer = await api.importEvLocationVenueMap!({
      locationId: "loc-letnja",
      mapCanvas: { version: 1, width: 300, height: 100 },
      sections: [{ title: "Nova", mapV1: { x: 0, y: 0, seats: [{ seatId: "x1", x: 5, y: 5, radius: 4 }] }, seats: [{ id: "x1", seatRow: "1", seatNumber: "1" }] }],
    });
    expect(answer).toMatchObject({ id: "loc-letnja", mapCanvas: { version: 1, width: 300, height: 100 } });
    expect(await api.getEvLocationVenueMapStatus!({ locationId: "loc-letnja" })).toEqual({ hasTickets: false, priceZoneCount: 0, seatPriceOverrideCount: 0, activeHoldCount: 0 });
    const sections = (await api.listEvSections!({ locationId: "loc-letnja" })) as { id: string; title: string; sectionProps: { layout: { mapV1: { seats: { seatId: string }[] } } } }[];
    const seats = (await api.listEvSeats!({ locationId: "loc-letnja" })) as { id: string; sectionId: string }[];
    expect(sections.map((s) => s.title)).toEqual(["Nova"]);
    expect(seats).toHaveLength(1);
    expect(sections[0]!.sectionProps.layout.mapV1.seats[0]!.seatId).toBe(seats[0]!.id);
    expect(seats[0]!.sectionId).toBe(sections[0]!.id);
    const rows = (await (await fetch(`${bench.origin}/api/sync/event-seats?_v=2`, { headers: { authorization: "Bearer test-events-token" } })).json()) as { rows: { location_id: string }[] };
    expect(rows.rows.filter((r) => r.location_id === "loc-letnja")).toHaveLength(1);
  });

  it("saves a zone group as one zone per scope, reusing, adding and removing zones", async () => {
    const api = events();
    const two = (await api.saveEvPriceZoneGroup!({ displayId: "disp-hamlet-1", scopes: [null, "loc-velika-sec-1"], name: "Standard", basePrice: 1500 })) as { id: string; basePrice: string; sectionId: string | null }[];
    expect(two.map((z) => [z.sectionId, z.basePrice])).toEqual([[null, "1500.00"], ["loc-velika-sec-1", "1500.00"]]);
    const one = (await api.saveEvPriceZoneGroup!({ displayId: "disp-hamlet-1", zoneIds: two.map((z) => z.id), scopes: ["loc-velika-sec-2"], name: "Standard", basePrice: "1800" })) as { id: string }[];
    expect(one.map((z) => z.id)).toEqual([two[0]!.id]);
    expect(((await api.listEvPriceZones!({ displayId: "disp-hamlet-1" })) as unknown[]).length).toBe(1);
    expect(await api.deleteEvPriceZones!({ ids: [two[0]!.id, "zone-none"] })).toEqual({ success: true, ids: [two[0]!.id] });
  });

  it("pages events by tab with sold counts and the capacity from snapshots or the venue's seats", async () => {
    const api = events();
    const active = (await api.listEvents!({ archived: "active" })) as { data: { id: string; soldTicketCount: number; capacity: number | null }[]; total: number };
    expect(active.data.map((e) => [e.id, e.soldTicketCount, e.capacity])).toEqual([
      ["ev-gala", 130, 110],
      ["ev-hamlet", 64, 160 + 120],
    ]);
    expect(((await api.listEvents!({ archived: "archived" })) as { total: number }).total).toBe(1);
  });
});

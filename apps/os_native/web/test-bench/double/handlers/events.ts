// Events, venues with their sections and seats, performances (displays), price zones and the seat
// map look. Records are kept as the back end's snake_case rows, in the collections the row-set
// endpoint serves ("events", "event-locations", "event-sections", "event-seats", "event-displays"),
// so the offline copy and the procedures read the same data.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Seed } from "../seeds";
import type { Row, Store } from "../state";

const EVENTS = "events";
const LOCATIONS = "event-locations";
const SECTIONS = "event-sections";
const SEATS = "event-seats";
const DISPLAYS = "event-displays";
// Not synchronised: what only the online screens read.
const ZONES = "event-price-zones";
const OVERRIDES = "event-seat-price-overrides";
const HOLDS = "event-seat-holds";
const TICKETS = "event-tickets";
const SEAT_MAP_CONFIG = "event-seat-map-config";

export const DEFAULT_SEAT_MAP_CONFIG = {
  available: "#9ca3af",
  reserved: "#dc2626",
  reservedByMe: "#d97706",
  sold: "#374151",
  shapes: { available: "circle", reserved: "circle", reservedByMe: "circle", sold: "circle" },
} as const;

type Json = Record<string, unknown>;

function rows(store: Store, name: string): Map<string, Row> {
  return store.collection(name);
}

function iso(value: unknown): string | null {
  if (value === null || value === undefined) {
    return null;
  }
  return value instanceof Date ? value.toISOString() : String(value);
}

function found(ctx: HandlerContext, name: string, id: string): Row {
  return rows(ctx.store, name).get(id) ?? ctx.fail("NOT_FOUND");
}

function nextId(store: Store, prefix: string): string {
  return store.newId(prefix);
}

function eventOut(row: Row) {
  return {
    id: String(row.id),
    name: String(row.name),
    description: (row.description as string | null) ?? null,
    fiscalTaxLabel: (row.fiscal_tax_label as string | null) ?? null,
    archived: row.archived === true,
    onlineSale: row.online_sale !== false,
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

function displayOut(row: Row) {
  return {
    id: String(row.id),
    eventId: String(row.event_id),
    locationId: String(row.location_id),
    startTime: String(row.start_time),
    capacitySnapshot: (row.capacity_snapshot as number | null) ?? null,
    salesStartTime: (row.sales_start_time as string | null) ?? null,
    salesEndTime: (row.sales_end_time as string | null) ?? null,
    status: String(row.status) as "draft" | "active" | "closed",
    presentation: (row.presentation as Json | null) ?? null,
    onlineSale: row.online_sale !== false,
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

function soldOf(row: Row): number {
  return Number(row.sold_ticket_count ?? 0);
}

function locationOut(row: Row) {
  return {
    id: String(row.id),
    name: String(row.name),
    description: (row.description as string | null) ?? null,
    seatsNo: (row.seats_no as number | null) ?? null,
    mapCanvas: (row.map_canvas as { version: 1; width: number; height: number } | null) ?? null,
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

function sectionOut(row: Row) {
  return {
    id: String(row.id),
    locationId: String(row.location_id),
    title: String(row.title),
    sectionProps: row.section_props as { version: number; layout: Json; style: Json },
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

function seatOut(row: Row) {
  return {
    id: String(row.id),
    locationId: String(row.location_id),
    sectionId: String(row.section_id),
    seatRow: String(row.seat_row),
    seatNumber: String(row.seat_number),
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

function zoneOut(row: Row) {
  return {
    id: String(row.id),
    displayId: String(row.display_id),
    sectionId: (row.section_id as string | null) ?? null,
    name: String(row.name),
    basePrice: String(row.base_price),
    fiscalTaxLabel: (row.fiscal_tax_label as string | null) ?? null,
    currency: String(row.currency),
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
  };
}

// Decimal text with two places, as the service stores prices.
function price(value: string | number): string {
  const n = Number(String(value).replace(",", "."));
  return Number.isFinite(n) ? n.toFixed(2) : String(value);
}

function displaysAt(store: Store, locationId: string): Row[] {
  return [...rows(store, DISPLAYS).values()].filter((d) => d.location_id === locationId);
}

function seatIdsAt(store: Store, locationId: string): Set<string> {
  return new Set([...rows(store, SEATS).values()].filter((s) => s.location_id === locationId).map((s) => String(s.id)));
}

function venueMapStatus(store: Store, locationId: string) {
  const displayIds = new Set(displaysAt(store, locationId).map((d) => String(d.id)));
  const seatIds = seatIdsAt(store, locationId);
  return {
    hasTickets: [...rows(store, TICKETS).values()].some((t) => seatIds.has(String(t.seat_id))),
    priceZoneCount: [...rows(store, ZONES).values()].filter((z) => displayIds.has(String(z.display_id))).length,
    seatPriceOverrideCount: [...rows(store, OVERRIDES).values()].filter((o) => displayIds.has(String(o.display_id))).length,
    activeHoldCount: [...rows(store, HOLDS).values()].filter((h) => h.status === "active" && seatIds.has(String(h.seat_id))).length,
  };
}

function removeWhere(store: Store, name: string, drop: (row: Row) => boolean): void {
  const all = rows(store, name);
  for (const [id, row] of [...all]) {
    if (drop(row)) {
      all.delete(id);
    }
  }
}

export const eventHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  events: {
    listEvents: (input, ctx) => {
      const page = Number(input?.page ?? 1);
      const pageSize = Number(input?.pageSize ?? 10);
      const needle = (input?.search ?? "").trim().toLowerCase();
      const archived = input?.archived ?? "all";
      const displays = [...rows(ctx.store, DISPLAYS).values()];
      const locations = rows(ctx.store, LOCATIONS);
      const now = ctx.clock.now().getTime();
      const matching = [...rows(ctx.store, EVENTS).values()]
        .filter((e) => needle === "" || `${String(e.name)}\n${String(e.description ?? "")}`.toLowerCase().includes(needle))
        .filter((e) => archived === "all" || (e.archived === true) === (archived === "archived"))
        .sort((a, b) => String(b.updated_at).localeCompare(String(a.updated_at)));
      const data = matching.slice((page - 1) * pageSize, page * pageSize).map((e) => {
        const own = displays.filter((d) => d.event_id === e.id);
        let capacity: number | null = null;
        for (const d of own) {
          const seats = (d.capacity_snapshot as number | null) ?? (locations.get(String(d.location_id))?.seats_no as number | null) ?? null;
          if (seats !== null) {
            capacity = (capacity ?? 0) + seats;
          }
        }
        const next = own
          .filter((d) => d.status !== "closed" && new Date(String(d.start_time)).getTime() >= now)
          .map((d) => String(d.start_time))
          .sort((a, b) => new Date(a).getTime() - new Date(b).getTime())[0];
        return { ...eventOut(e), displayCount: own.length, soldTicketCount: own.reduce((sum, d) => sum + soldOf(d), 0), nextDisplayStart: next ?? null, capacity };
      });
      return { data, total: matching.length, page, pageSize };
    },
    getEvent: (input, ctx) => eventOut(found(ctx, EVENTS, input.id)),
    createEvent: (input, ctx) => {
      const at = ctx.clock.now().toISOString();
      const row: Row = {
        id: nextId(ctx.store, "ev"),
        name: input.name,
        description: input.description ?? null,
        fiscal_tax_label: input.fiscalTaxLabel ?? null,
        archived: input.archived ?? false,
        online_sale: input.onlineSale ?? true,
        created_at: at,
        updated_at: at,
      };
      rows(ctx.store, EVENTS).set(String(row.id), row);
      return eventOut(row);
    },
    updateEvent: (input, ctx) => {
      const row = found(ctx, EVENTS, input.id);
      if (input.name !== undefined) row.name = input.name;
      if (input.description !== undefined) row.description = input.description;
      if (input.fiscalTaxLabel !== undefined) row.fiscal_tax_label = input.fiscalTaxLabel;
      if (input.archived !== undefined) row.archived = input.archived;
      if (input.onlineSale !== undefined) row.online_sale = input.onlineSale;
      row.updated_at = ctx.clock.now().toISOString();
      return eventOut(row);
    },
    deleteEvent: (input, ctx) => {
      found(ctx, EVENTS, input.id);
      rows(ctx.store, EVENTS).delete(input.id);
      removeWhere(ctx.store, DISPLAYS, (d) => d.event_id === input.id);
      return { success: true, id: input.id };
    },

    listEvLocations: (_input, ctx) => {
      const sections = [...rows(ctx.store, SECTIONS).values()];
      const seats = [...rows(ctx.store, SEATS).values()];
      return [...rows(ctx.store, LOCATIONS).values()]
        .map((l) => ({
          ...locationOut(l),
          sectionCount: sections.filter((s) => s.location_id === l.id).length,
          seatCount: seats.filter((s) => s.location_id === l.id).length,
        }))
        .sort((a, b) => a.name.localeCompare(b.name));
    },
    getEvLocation: (input, ctx) => locationOut(found(ctx, LOCATIONS, input.id)),
    createEvLocation: (input, ctx) => {
      const at = ctx.clock.now().toISOString();
      const row: Row = {
        id: nextId(ctx.store, "loc"),
        name: input.name,
        description: input.description ?? null,
        seats_no: input.seatsNo ?? null,
        map_canvas: input.mapCanvas ?? null,
        created_at: at,
        updated_at: at,
      };
      rows(ctx.store, LOCATIONS).set(String(row.id), row);
      return locationOut(row);
    },
    updateEvLocation: (input, ctx) => {
      const row = found(ctx, LOCATIONS, input.id);
      if (input.name !== undefined) row.name = input.name;
      if (input.description !== undefined) row.description = input.description;
      if (input.seatsNo !== undefined) row.seats_no = input.seatsNo;
      if (input.mapCanvas !== undefined) row.map_canvas = input.mapCanvas;
      row.updated_at = ctx.clock.now().toISOString();
      return locationOut(row);
    },
    deleteEvLocation: (input, ctx) => {
      found(ctx, LOCATIONS, input.id);
      if (displaysAt(ctx.store, input.id).length > 0) {
        return ctx.refuse("The location has performances and cannot be deleted.", 409);
      }
      rows(ctx.store, LOCATIONS).delete(input.id);
      removeWhere(ctx.store, SECTIONS, (s) => s.location_id === input.id);
      removeWhere(ctx.store, SEATS, (s) => s.location_id === input.id);
      return { success: true, id: input.id };
    },
    getEvLocationVenueMapStatus: (input, ctx) => {
      found(ctx, LOCATIONS, input.locationId);
      return venueMapStatus(ctx.store, input.locationId);
    },
    // Replaces the sections, seats and canvas; the prices and holds tied to the old seats go too.
    importEvLocationVenueMap: (input, ctx) => {
      const location = found(ctx, LOCATIONS, input.locationId);
      const store = ctx.store;
      const status = venueMapStatus(store, input.locationId);
      if (status.hasTickets) {
        return ctx.refuse("Tickets already reference seats at this venue, so its map cannot be replaced.", 409);
      }
      const oldSeats = seatIdsAt(store, input.locationId);
      const displayIds = new Set(displaysAt(store, input.locationId).map((d) => String(d.id)));
      removeWhere(store, ZONES, (z) => displayIds.has(String(z.display_id)));
      removeWhere(store, OVERRIDES, (o) => displayIds.has(String(o.display_id)));
      removeWhere(store, HOLDS, (h) => oldSeats.has(String(h.seat_id)));
      removeWhere(store, SECTIONS, (s) => s.location_id === input.locationId);
      removeWhere(store, SEATS, (s) => s.location_id === input.locationId);
      const at = ctx.clock.now().toISOString();
      for (const section of input.sections) {
        const sectionId = nextId(store, "sec");
        const ids = new Map(section.seats.map((s) => [s.id, `${sectionId}-${s.id}`]));
        for (const seat of section.seats) {
          rows(store, SEATS).set(ids.get(seat.id)!, { id: ids.get(seat.id)!, location_id: input.locationId, section_id: sectionId, seat_row: seat.seatRow, seat_number: seat.seatNumber, created_at: at, updated_at: at });
        }
        const mapV1 = { ...(section.mapV1 as Json), seats: (section.mapV1 as { seats: Json[] }).seats.map((s) => ({ ...s, seatId: ids.get(String(s.seatId)) ?? s.seatId })) };
        rows(store, SECTIONS).set(sectionId, {
          id: sectionId,
          location_id: input.locationId,
          title: section.title,
          section_props: { version: 1, layout: { mapV1 }, style: section.style ?? {} },
          created_at: at,
          updated_at: at,
        });
      }
      location.map_canvas = input.mapCanvas;
      location.updated_at = at;
      return locationOut(location);
    },
    listEvSections: (input, ctx) => [...rows(ctx.store, SECTIONS).values()].filter((s) => s.location_id === input.locationId).map(sectionOut),
    listEvSeats: (input, ctx) => [...rows(ctx.store, SEATS).values()].filter((s) => s.location_id === input.locationId).map(seatOut),

    listEvDisplays: (input, ctx) =>
      [...rows(ctx.store, DISPLAYS).values()]
        .filter((d) => d.event_id === input.eventId)
        .sort((a, b) => new Date(String(a.start_time)).getTime() - new Date(String(b.start_time)).getTime())
        .map((d) => ({ ...displayOut(d), soldTicketCount: soldOf(d) })),
    getEvDisplay: (input, ctx) => displayOut(found(ctx, DISPLAYS, input.id)),
    createEvDisplay: (input, ctx) => {
      found(ctx, EVENTS, input.eventId);
      found(ctx, LOCATIONS, input.locationId);
      const at = ctx.clock.now().toISOString();
      const row: Row = {
        id: nextId(ctx.store, "disp"),
        event_id: input.eventId,
        location_id: input.locationId,
        start_time: iso(input.startTime),
        capacity_snapshot: input.capacitySnapshot ?? null,
        sales_start_time: iso(input.salesStartTime),
        sales_end_time: iso(input.salesEndTime),
        status: input.status ?? "draft",
        presentation: input.presentation ?? null,
        online_sale: input.onlineSale ?? true,
        sold_ticket_count: 0,
        created_at: at,
        updated_at: at,
      };
      rows(ctx.store, DISPLAYS).set(String(row.id), row);
      return displayOut(row);
    },
    updateEvDisplay: (input, ctx) => {
      const row = found(ctx, DISPLAYS, input.id);
      if (input.locationId !== undefined) row.location_id = input.locationId;
      if (input.startTime !== undefined) row.start_time = iso(input.startTime);
      if (input.capacitySnapshot !== undefined) row.capacity_snapshot = input.capacitySnapshot;
      if (input.salesStartTime !== undefined) row.sales_start_time = iso(input.salesStartTime);
      if (input.salesEndTime !== undefined) row.sales_end_time = iso(input.salesEndTime);
      if (input.status !== undefined) row.status = input.status;
      if (input.presentation !== undefined) row.presentation = input.presentation;
      if (input.onlineSale !== undefined) row.online_sale = input.onlineSale;
      row.updated_at = ctx.clock.now().toISOString();
      return displayOut(row);
    },
    deleteEvDisplay: (input, ctx) => {
      found(ctx, DISPLAYS, input.id);
      rows(ctx.store, DISPLAYS).delete(input.id);
      removeWhere(ctx.store, ZONES, (z) => z.display_id === input.id);
      return { success: true, id: input.id };
    },

    listEvPriceZones: (input, ctx) => [...rows(ctx.store, ZONES).values()].filter((z) => z.display_id === input.displayId).map(zoneOut),
    // One zone per scope: the group's zones are reused in turn, extra ones removed, missing ones added.
    saveEvPriceZoneGroup: (input, ctx) => {
      found(ctx, DISPLAYS, input.displayId);
      const zones = rows(ctx.store, ZONES);
      const own = input.zoneIds.map((id) => zones.get(id)).filter((z): z is Row => z !== undefined && z.display_id === input.displayId);
      const taken = [...zones.values()].filter((z) => z.display_id === input.displayId && !input.zoneIds.includes(String(z.id)));
      const clash = input.scopes.find((scope) => taken.some((z) => (z.section_id ?? null) === scope));
      if (clash !== undefined) {
        return ctx.refuse("Another price zone already prices this section.", 409);
      }
      const at = ctx.clock.now().toISOString();
      const saved: Row[] = [];
      input.scopes.forEach((scope, i) => {
        const row: Row = own[i] ?? { id: nextId(ctx.store, "zone"), display_id: input.displayId, created_at: at };
        Object.assign(row, {
          section_id: scope,
          name: input.name,
          base_price: price(input.basePrice),
          fiscal_tax_label: input.fiscalTaxLabel ?? null,
          currency: input.currency ?? "RSD",
          updated_at: at,
        });
        zones.set(String(row.id), row);
        saved.push(row);
      });
      for (const extra of own.slice(input.scopes.length)) {
        zones.delete(String(extra.id));
      }
      return saved.map(zoneOut);
    },
    deleteEvPriceZones: (input, ctx) => {
      const zones = rows(ctx.store, ZONES);
      const ids = input.ids.filter((id) => zones.delete(id));
      return { success: true, ids };
    },
  },
  settings: {
    getEvSeatMapConfig: (_input, ctx) => (rows(ctx.store, SEAT_MAP_CONFIG).get("config") as unknown as typeof DEFAULT_SEAT_MAP_CONFIG | undefined) ?? DEFAULT_SEAT_MAP_CONFIG,
    updateEvSeatMapConfig: (input, ctx) => {
      rows(ctx.store, SEAT_MAP_CONFIG).set("config", { id: "config", ...input });
      return input;
    },
  },
};

// ---- Seeded records --------------------------------------------------------------------------------

export interface GridSection {
  title: string;
  x: number;
  y: number;
  rows: number;
  cols: number;
  rotation?: number;
  // Rows labelled from a letter ("A") or a number ("1").
  rowFrom: string;
  spacing?: number;
  radius?: number;
}

function rowLabel(from: string, index: number): string {
  return /^\d+$/.test(from) ? String(Number(from) + index) : String.fromCharCode(from.charCodeAt(0) + index);
}

// A venue map file of grid sections, seat ids "{section}-{row}-{number}".
export function gridVenueMap(sections: readonly GridSection[], canvas: { width: number; height: number }) {
  return {
    mapCanvas: { version: 1 as const, ...canvas },
    sections: sections.map((s, si) => {
      const spacing = s.spacing ?? 26;
      const radius = s.radius ?? 10;
      const seats: { id: string; seatRow: string; seatNumber: string }[] = [];
      const placed: { seatId: string; x: number; y: number; radius: number }[] = [];
      for (let r = 0; r < s.rows; r += 1) {
        for (let c = 0; c < s.cols; c += 1) {
          const row = rowLabel(s.rowFrom, r);
          const id = `s${si + 1}-${row}-${c + 1}`;
          seats.push({ id, seatRow: row, seatNumber: String(c + 1) });
          placed.push({ seatId: id, x: c * spacing, y: r * spacing, radius });
        }
      }
      return { title: s.title, mapV1: { x: s.x, y: s.y, ...(s.rotation ? { rotation: s.rotation } : {}), seats: placed }, seats };
    }),
  };
}

function putVenue(store: Store, id: string, name: string, map: ReturnType<typeof gridVenueMap> | null, at: string, description: string | null = null): void {
  rows(store, LOCATIONS).set(id, { id, name, description, seats_no: null, map_canvas: map?.mapCanvas ?? null, created_at: at, updated_at: at });
  let count = 0;
  map?.sections.forEach((section, i) => {
    const sectionId = `${id}-sec-${i + 1}`;
    const seatIds = new Map(section.seats.map((s) => [s.id, `${id}-${s.id}`]));
    for (const seat of section.seats) {
      count += 1;
      rows(store, SEATS).set(seatIds.get(seat.id)!, { id: seatIds.get(seat.id)!, location_id: id, section_id: sectionId, seat_row: seat.seatRow, seat_number: seat.seatNumber, created_at: at, updated_at: at });
    }
    const mapV1 = { ...section.mapV1, seats: section.mapV1.seats.map((s) => ({ ...s, seatId: seatIds.get(s.seatId)! })) };
    rows(store, SECTIONS).set(sectionId, { id: sectionId, location_id: id, title: section.title, section_props: { version: 1, layout: { mapV1 }, style: {} }, created_at: at, updated_at: at });
  });
  rows(store, LOCATIONS).get(id)!.seats_no = map ? count : 120;
}

export const SEEDED_VENUE_MAP = gridVenueMap(
  [
    { title: "Parter", x: 110, y: 240, rows: 8, cols: 14, rowFrom: "A" },
    { title: "Balkon levo", x: 60, y: 60, rows: 3, cols: 8, rowFrom: "1", rotation: -8 },
    { title: "Balkon desno", x: 520, y: 30, rows: 3, cols: 8, rowFrom: "1", rotation: 8 },
  ],
  { width: 900, height: 520 },
);

// Every organisation's ticketing records: a few events with performances, a venue with a seat map, a
// venue without one, and two venues the map import is tried on (one with prices and holds, one bare).
export function seedEventRows(_organisationId: string, store: Store): void {
  const at = "2026-01-15T09:00:00.000Z";
  putVenue(store, "loc-velika", "Velika scena", SEEDED_VENUE_MAP, at, "Glavna sala sa parterom i balkonom");
  putVenue(store, "loc-mala", "Mala scena", null, at);
  putVenue(store, "loc-letnja", "Letnja pozornica", gridVenueMap([{ title: "Tribina", x: 40, y: 40, rows: 2, cols: 5, rowFrom: "A" }], { width: 400, height: 200 }), at);
  putVenue(store, "loc-kamerna", "Kamerna sala", gridVenueMap([{ title: "Sala", x: 40, y: 40, rows: 2, cols: 4, rowFrom: "A" }], { width: 300, height: 200 }), at);
  const event = (id: string, name: string, description: string | null, archived: boolean, onlineSale: boolean, updated: string) =>
    rows(store, EVENTS).set(id, { id, name, description, fiscal_tax_label: null, archived, online_sale: onlineSale, created_at: at, updated_at: updated });
  event("ev-hamlet", "Hamlet", "Tragedija u pet činova", false, true, "2026-02-01T09:00:00.000Z");
  event("ev-gala", "Novogodišnji koncert", "Gala koncert simfonijskog orkestra", false, false, "2026-02-02T09:00:00.000Z");
  event("ev-jazz", "Jazz veče", null, true, true, "2026-01-20T09:00:00.000Z");
  const display = (id: string, eventId: string, locationId: string, start: string, status: string, sold: number, extra: Record<string, unknown> = {}) =>
    rows(store, DISPLAYS).set(id, {
      event_id: eventId,
      location_id: locationId,
      start_time: start,
      capacity_snapshot: null,
      sales_start_time: null,
      sales_end_time: null,
      status,
      presentation: null,
      online_sale: true,
      sold_ticket_count: sold,
      created_at: at,
      updated_at: at,
      ...extra,
      id,
    });
  display("disp-hamlet-1", "ev-hamlet", "loc-velika", "2027-03-05T18:30:00.000Z", "active", 64);
  display("disp-hamlet-2", "ev-hamlet", "loc-mala", "2027-03-12T18:30:00.000Z", "draft", 0, { online_sale: false, presentation: { genre: "drama", eyebrowLeft: "Sezona 2026/27", sectionNotes: { "loc-velika-sec-1": { line1: "Ulaz A" } } } });
  display("disp-gala-1", "ev-gala", "loc-velika", "2026-12-31T20:00:00.000Z", "closed", 130, { capacity_snapshot: 100 });
  display("disp-letnja-1", "ev-gala", "loc-letnja", "2027-07-01T19:00:00.000Z", "active", 0);
  for (const [id, sectionId] of [
    ["zone-letnja-1", "loc-letnja-sec-1"],
    ["zone-letnja-2", null],
  ] as const) {
    rows(store, ZONES).set(id, { id, display_id: "disp-letnja-1", section_id: sectionId, name: "Standard", base_price: "1500.00", fiscal_tax_label: null, currency: "RSD", created_at: at, updated_at: at });
  }
  rows(store, OVERRIDES).set("override-letnja-1", { id: "override-letnja-1", display_id: "disp-letnja-1", seat_id: "loc-letnja-s1-A-1", price: "2000.00", currency: "RSD" });
  for (const [id, seat, status] of [
    ["hold-letnja-1", "loc-letnja-s1-A-2", "active"],
    ["hold-letnja-2", "loc-letnja-s1-A-3", "active"],
    ["hold-letnja-3", "loc-letnja-s1-A-4", "released"],
  ] as const) {
    rows(store, HOLDS).set(id, { id, seat_id: seat, status });
  }
}

export function withEventRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      seedEventRows(organisationId, store);
    },
  };
}

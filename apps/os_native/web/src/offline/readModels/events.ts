// Events, their displays and the venues from the synchronised "events", "event-displays",
// "event-locations", "event-sections" and "event-seats" row sets, answered in the shapes of the
// online procedures. Sold counts need the server: offline they are 0.
import type { EvDisplayListItem, EventListItem, EvLocation, EvLocationListItem, EvSeat, EvSection } from "../../contract/events.venues";
import type { EventItem, EventPresentation, VenueMapCanvas } from "../../contract/shared";
import { NotAvailableOfflineError, numberOr, readServerTime, text, textOrNull, type Row, type ShapeSource } from "./source";

export type ArchivedFilter = "active" | "archived" | "all";

export interface EventsQuery {
  page?: number;
  pageSize?: number;
  search?: string;
  archived?: ArchivedFilter;
}

const collator = new Intl.Collator();

// A JSON column may arrive as text; text that does not parse is null.
export function jsonColumn(value: unknown): unknown {
  if (typeof value !== "string") {
    return value ?? null;
  }
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return null;
  }
}

function record<T>(value: unknown): T | null {
  const parsed = jsonColumn(value);
  return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as T) : null;
}

function flag(value: unknown, fallback: boolean): boolean {
  if (value === null || value === undefined) {
    return fallback;
  }
  return value === true || value === 1 || value === "true" || value === "t" || value === "1";
}

function numberOrNull(value: unknown): number | null {
  const n = numberOr(value, Number.NaN);
  return Number.isNaN(n) ? null : n;
}

function eventOf(row: Row): EventItem {
  return {
    id: text(row.id),
    name: text(row.name),
    description: textOrNull(row.description),
    fiscalTaxLabel: textOrNull(row.fiscal_tax_label),
    archived: flag(row.archived, false),
    onlineSale: flag(row.online_sale, true),
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
  };
}

function displayOf(row: Row): EvDisplayListItem {
  const status = text(row.status);
  return {
    id: text(row.id),
    eventId: text(row.event_id),
    locationId: text(row.location_id),
    startTime: readServerTime(row.start_time),
    capacitySnapshot: numberOrNull(row.capacity_snapshot),
    salesStartTime: row.sales_start_time ? readServerTime(row.sales_start_time) : null,
    salesEndTime: row.sales_end_time ? readServerTime(row.sales_end_time) : null,
    status: (status === "active" || status === "closed" ? status : "draft") as EvDisplayListItem["status"],
    presentation: record<EventPresentation>(row.presentation),
    onlineSale: flag(row.online_sale, true),
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
    soldTicketCount: 0,
  };
}

function locationOf(row: Row): EvLocation {
  return {
    id: text(row.id),
    name: text(row.name),
    description: textOrNull(row.description),
    seatsNo: numberOrNull(row.seats_no),
    mapCanvas: record<VenueMapCanvas>(row.map_canvas),
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
  };
}

function sectionOf(row: Row): EvSection {
  const props = record<Record<string, unknown>>(row.section_props) ?? {};
  return {
    id: text(row.id),
    locationId: text(row.location_id),
    title: text(row.title),
    sectionProps: {
      version: numberOr(props.version, 1),
      layout: record<Record<string, unknown>>(props.layout) ?? {},
      style: record<Record<string, unknown>>(props.style) ?? {},
    },
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
  };
}

function seatOf(row: Row): EvSeat {
  return {
    id: text(row.id),
    locationId: text(row.location_id),
    sectionId: text(row.section_id),
    seatRow: text(row.seat_row),
    seatNumber: text(row.seat_number),
    createdAt: readServerTime(row.created_at),
    updatedAt: readServerTime(row.updated_at),
  };
}

export class OfflineEvents {
  constructor(
    private readonly source: ShapeSource,
    private readonly now: () => Date = () => new Date(),
  ) {}

  async listEvents(query: EventsQuery = {}): Promise<{ data: EventListItem[]; total: number; page: number; pageSize: number }> {
    const [events, displays, locations] = await Promise.all([
      this.source.readRows("events"),
      this.source.readRows("event-displays"),
      this.source.readRows("event-locations"),
    ]);
    const page = Math.max(1, query.page ?? 1);
    const pageSize = Math.max(1, query.pageSize ?? 10);
    const needle = (query.search ?? "").trim().toLowerCase();
    const archived = query.archived ?? "all";
    const seatsOf = new Map(locations.map((l) => [text(l.id), numberOrNull(l.seats_no)]));
    const now = this.now().getTime();
    const matching = events
      .map(eventOf)
      .filter((e) => needle === "" || e.name.toLowerCase().includes(needle) || (e.description ?? "").toLowerCase().includes(needle))
      .filter((e) => archived === "all" || e.archived === (archived === "archived"))
      .sort((a, b) => b.updatedAt.getTime() - a.updatedAt.getTime());
    const data = matching.slice((page - 1) * pageSize, page * pageSize).map((event): EventListItem => {
      const own = displays.filter((d) => text(d.event_id) === event.id).map(displayOf);
      let capacity: number | null = null;
      for (const d of own) {
        const seats = d.capacitySnapshot ?? seatsOf.get(d.locationId) ?? null;
        if (seats !== null) {
          capacity = (capacity ?? 0) + seats;
        }
      }
      const next = own
        .filter((d) => d.status !== "closed" && d.startTime.getTime() >= now)
        .map((d) => d.startTime)
        .sort((a, b) => a.getTime() - b.getTime())[0];
      return { ...event, displayCount: own.length, soldTicketCount: 0, nextDisplayStart: next ?? null, capacity };
    });
    return { data, total: matching.length, page, pageSize };
  }

  async getEvent(id: string): Promise<EventItem> {
    const row = (await this.source.readRows("events")).find((r) => text(r.id) === id);
    if (!row) {
      throw new NotAvailableOfflineError("This event");
    }
    return eventOf(row);
  }

  async listEvDisplays(eventId: string): Promise<EvDisplayListItem[]> {
    return (await this.source.readRows("event-displays"))
      .filter((r) => text(r.event_id) === eventId)
      .map(displayOf)
      .sort((a, b) => a.startTime.getTime() - b.startTime.getTime());
  }

  async listEvLocations(): Promise<EvLocationListItem[]> {
    const [locations, sections, seats] = await Promise.all([
      this.source.readRows("event-locations"),
      this.source.readRows("event-sections"),
      this.source.readRows("event-seats"),
    ]);
    return locations
      .map(locationOf)
      .map((l) => ({
        ...l,
        sectionCount: sections.filter((s) => text(s.location_id) === l.id).length,
        seatCount: seats.filter((s) => text(s.location_id) === l.id).length,
      }))
      .sort((a, b) => collator.compare(a.name, b.name));
  }

  async getEvLocation(id: string): Promise<EvLocation> {
    const row = (await this.source.readRows("event-locations")).find((r) => text(r.id) === id);
    if (!row) {
      throw new NotAvailableOfflineError("This venue");
    }
    return locationOf(row);
  }

  async listEvSections(locationId: string): Promise<EvSection[]> {
    return (await this.source.readRows("event-sections"))
      .filter((r) => text(r.location_id) === locationId)
      .map(sectionOf)
      .sort((a, b) => collator.compare(a.title, b.title));
  }

  // Plain text order of the row, then of the seat number.
  async listEvSeats(locationId: string): Promise<EvSeat[]> {
    const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
    return (await this.source.readRows("event-seats"))
      .filter((r) => text(r.location_id) === locationId)
      .map(seatOf)
      .sort((a, b) => order(a.seatRow, b.seatRow) || order(a.seatNumber, b.seatNumber));
  }
}

// The venue map file a venue's map is replaced from: read as JSON, checked against the import's own
// record, and counted for the "ready to import" line.
import { DESIGNER_GRID_MESSAGE, eventsVenueProcs, MAP_V1_MESSAGE } from "../contract/events.venues";
import type { InferInput } from "../contract/schema";
import { SectionMapV1 } from "../contract/shared";

export const INVALID_MAP_MESSAGE = "Invalid JSON or it does not match the expected venue map shape.";

export type VenueMapImport = InferInput<typeof eventsVenueProcs.importEvLocationVenueMap.input>;

export type VenueMapRead = { ok: true; input: VenueMapImport; sections: number; seats: number } | { ok: false; message: string };

const importShape = eventsVenueProcs.importEvLocationVenueMap.input;

// Every placed seat names one of its section's seats.
function seatsMatch(input: VenueMapImport): boolean {
  return input.sections.every((section) => {
    const ids = new Set(section.seats.map((s) => s.id));
    const placed = (section.mapV1 as { seats: { seatId: string }[] }).seats;
    return placed.every((s) => ids.has(s.seatId));
  });
}

export function readVenueMapFile(text: string, locationId: string): VenueMapRead {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text) as unknown;
  } catch {
    return { ok: false, message: INVALID_MAP_MESSAGE };
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    return { ok: false, message: INVALID_MAP_MESSAGE };
  }
  const file = parsed as { mapCanvas?: unknown; sections?: unknown };
  const checked = importShape.safeParse({ locationId, mapCanvas: file.mapCanvas, sections: file.sections });
  if (!checked.success) {
    return { ok: false, message: checked.error.issues[0]?.message || INVALID_MAP_MESSAGE };
  }
  const input = { locationId, mapCanvas: file.mapCanvas, sections: file.sections } as VenueMapImport;
  if (!seatsMatch(input)) {
    return { ok: false, message: INVALID_MAP_MESSAGE };
  }
  return { ok: true, input, sections: input.sections.length, seats: input.sections.reduce((sum, s) => sum + s.seats.length, 0) };
}

export interface VenueMapStatus {
  hasTickets: boolean;
  priceZoneCount: number;
  seatPriceOverrideCount: number;
  activeHoldCount: number;
}

// An import deletes the venue's prices and holds: the user is asked first when there are any.
export function importNeedsConfirmation(status: VenueMapStatus): boolean {
  return status.priceZoneCount > 0 || status.seatPriceOverrideCount > 0 || status.activeHoldCount > 0;
}

// A section's placement on the map, or null when it has none or it does not have the v1 shape.
export function sectionLayout(section: { sectionProps?: { layout?: Record<string, unknown> } | null }): SectionMapV1 | null {
  const checked = SectionMapV1.safeParse(section.sectionProps?.layout?.mapV1);
  return checked.success ? checked.data : null;
}

// Whether the venue has a seat map to draw: at least one section with a valid layout.
export function hasMapLayout(sections: readonly { sectionProps?: { layout?: Record<string, unknown> } | null }[]): boolean {
  return sections.some((s) => sectionLayout(s) !== null);
}

// The catalog key of a refusal the interface shows in the user's language; other validation
// messages are shown as the check gives them.
export function refusalKey(message: string): string | null {
  return message === INVALID_MAP_MESSAGE ? "venues.invalidMap" : message === MAP_V1_MESSAGE ? "venues.invalidMapV1" : message === DESIGNER_GRID_MESSAGE ? "venues.invalidGrid" : null;
}

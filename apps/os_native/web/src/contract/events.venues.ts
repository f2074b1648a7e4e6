// Events (the show that is sold), locations (venues with a seat map), their sections and seats, and
// performances (group "events"). Sections and seats are written as a whole by the venue-map import;
// the single-section and single-seat procedures are called by no screen.
import { proc } from "./dsl";
import { bool, dateTime, list, map, num, numericText, obj, oneOf, text, whole, z, type Infer, type InferInput } from "./schema";
import {
  deleteAnswer,
  DISPLAY_STATUSES,
  EventPresentation,
  eventItemFields,
  EventItem,
  EvDisplay,
  evDisplayFields,
  page,
  SectionMapV1,
  VenueMapCanvas,
} from "./shared";

export const MAP_V1_MESSAGE = "Invalid layout.mapV1: expected venue map section v1 shape";
export const DESIGNER_GRID_MESSAGE = "Invalid style.designerGridV1: expected designer grid v1 shape";

// How the seat grid of a section was drawn; rows are labelled from a capital letter or from 1 to 999.
export const DesignerGridV1 = obj({
  rows: whole().min(1).max(200),
  cols: whole().min(1).max(200),
  spacing: num().min(1),
  radius: num().min(1),
  rowLabelFrom: text().regex(/^(?:[A-Z]|[1-9]\d{0,2})$/),
  numberingDirection: oneOf("ltr", "rtl"),
});

// A section's map placement checked as a whole: any fault of its shape is the one message.
const sectionMapV1Checked = () =>
  z.custom<InferInput<typeof SectionMapV1>>((value) => SectionMapV1.safeParse(value).success, { message: MAP_V1_MESSAGE });

// A free map whose one named entry, when present, must have the record's shape.
function mapHolding(key: string, record: z.ZodType, message: string) {
  return map().superRefine((value, ctx) => {
    if (Object.prototype.hasOwnProperty.call(value, key) && !record.safeParse(value[key]).success) {
      ctx.addIssue({ code: "custom", message, path: [key] });
    }
  });
}

export const SectionProps = obj({
  version: num(),
  layout: mapHolding("mapV1", SectionMapV1, MAP_V1_MESSAGE),
  style: mapHolding("designerGridV1", DesignerGridV1, DESIGNER_GRID_MESSAGE),
});

export const EventListItem = obj({
  ...eventItemFields,
  displayCount: whole().min(0),
  soldTicketCount: whole().min(0),
  nextDisplayStart: dateTime().nullable(),
  capacity: whole().min(0).nullable(),
});

const evLocationFields = {
  id: text(),
  name: text(),
  description: text().nullable(),
  seatsNo: num().nullable(),
  mapCanvas: VenueMapCanvas.nullable(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
};
export const EvLocation = obj(evLocationFields);
export const EvLocationListItem = obj({ ...evLocationFields, sectionCount: whole().min(0), seatCount: whole().min(0) });

export const EvSection = obj({
  id: text(),
  locationId: text(),
  title: text(),
  sectionProps: SectionProps,
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvSeat = obj({
  id: text(),
  locationId: text(),
  sectionId: text(),
  seatRow: text(),
  seatNumber: text(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvDisplayListItem = obj({ ...evDisplayFields, soldTicketCount: whole().min(0) });

const eventInputFields = {
  name: text().min(1),
  description: text().optional(),
  fiscalTaxLabel: text().max(16).nullish(),
  archived: bool().optional(),
  onlineSale: bool().optional(),
};

const locationInputFields = {
  name: text().min(1),
  description: text().optional(),
  seatsNo: num().nullish(),
  mapCanvas: VenueMapCanvas.nullish(),
};

// Date-time inputs take a Date or ISO text; a text that does not parse is refused.
const displayInputFields = {
  locationId: text(),
  startTime: dateTime(),
  capacitySnapshot: num().nullish(),
  salesStartTime: dateTime().nullish(),
  salesEndTime: dateTime().nullish(),
  status: oneOf(...DISPLAY_STATUSES).optional(),
  presentation: EventPresentation.nullish(),
  onlineSale: bool().optional(),
};

const partial = <S extends z.ZodRawShape>(shape: S) => obj(shape).partial().shape;

const EVENTS = ["events"];
const LOCATIONS = ["locations", "venue map"];
const PERFORMANCES = ["events", "performances"];
const byId = obj({ id: text() });
const byLocation = obj({ locationId: text() });

export const eventsVenueProcs = {
  listEvents: proc({
    method: "GET",
    path: "/items",
    input: obj({
      page: numericText(whole().min(1)).optional(),
      pageSize: numericText(whole().min(1).max(100)).optional(),
      search: text().optional(),
      archived: oneOf("active", "archived", "all").optional(),
    }).optional(),
    output: page(EventListItem),
    summary: "Page through events",
    callers: EVENTS,
  }),
  getEvent: proc({ method: "GET", path: "/items/{id}", input: byId, output: EventItem, summary: "One event", callers: EVENTS }),
  createEvent: proc({ method: "POST", path: "/items", input: obj(eventInputFields), output: EventItem, summary: "Create an event", callers: EVENTS }),
  updateEvent: proc({
    method: "PUT",
    path: "/items/{id}",
    // Fields left out stay as they are.
    input: obj({ id: text(), ...partial(eventInputFields), description: text().nullish() }),
    output: EventItem,
    summary: "Change an event",
    callers: EVENTS,
  }),
  deleteEvent: proc({ method: "DELETE", path: "/items/{id}", input: byId, output: deleteAnswer, summary: "Delete an event", callers: EVENTS }),
  listEvLocations: proc({
    method: "GET",
    path: "/locations",
    input: obj({}).optional(),
    output: list(EvLocationListItem),
    summary: "All locations",
    callers: [...LOCATIONS, "events"],
  }),
  getEvLocation: proc({ method: "GET", path: "/locations/{id}", input: byId, output: EvLocation, summary: "One location", callers: LOCATIONS }),
  createEvLocation: proc({ method: "POST", path: "/locations", input: obj(locationInputFields), output: EvLocation, summary: "Create a location", callers: LOCATIONS }),
  updateEvLocation: proc({
    method: "PUT",
    path: "/locations/{id}",
    input: obj({ id: text(), ...partial(locationInputFields), description: text().nullish() }),
    output: EvLocation,
    summary: "Change a location",
    callers: LOCATIONS,
  }),
  deleteEvLocation: proc({ method: "DELETE", path: "/locations/{id}", input: byId, output: deleteAnswer, summary: "Delete a location", callers: LOCATIONS }),
  importEvLocationVenueMap: proc({
    method: "POST",
    path: "/locations/venue-map-import",
    // Replaces all sections, seats and the map canvas of the location in one step.
    input: obj({
      locationId: text(),
      mapCanvas: VenueMapCanvas,
      sections: list(
        obj({
          title: text().min(1),
          mapV1: sectionMapV1Checked(),
          style: mapHolding("designerGridV1", DesignerGridV1, DESIGNER_GRID_MESSAGE).optional(),
          seats: list(obj({ id: text().min(1), seatRow: text().min(1), seatNumber: text().min(1) })),
        }),
      ),
    }),
    output: EvLocation,
    summary: "Replace a location's sections, seats and map",
    callers: ["venue map"],
  }),
  getEvLocationVenueMapStatus: proc({
    method: "GET",
    path: "/locations/venue-map-status",
    input: byLocation,
    // hasTickets: tickets exist for seats of the location, so the map may not be replaced.
    output: obj({
      hasTickets: bool(),
      priceZoneCount: whole().min(0),
      seatPriceOverrideCount: whole().min(0),
      activeHoldCount: whole().min(0),
    }),
    summary: "Whether existing tickets lock the venue map",
    callers: ["venue map"],
  }),
  listEvSections: proc({ method: "GET", path: "/sections", input: byLocation, output: list(EvSection), summary: "Sections of a location", callers: [...LOCATIONS, "performances"] }),
  getEvSection: proc({ method: "GET", path: "/sections/{id}", input: byId, output: EvSection, summary: "One section", callers: [] }),
  createEvSection: proc({
    method: "POST",
    path: "/sections",
    input: obj({ locationId: text(), title: text().min(1), sectionProps: SectionProps.optional() }),
    output: EvSection,
    summary: "Create a section",
    callers: [],
  }),
  updateEvSection: proc({
    method: "PUT",
    path: "/sections/{id}",
    input: obj({ id: text(), title: text().min(1).optional(), sectionProps: SectionProps.optional() }),
    output: EvSection,
    summary: "Change a section",
    callers: [],
  }),
  deleteEvSection: proc({ method: "DELETE", path: "/sections/{id}", input: byId, output: deleteAnswer, summary: "Delete a section", callers: [] }),
  listEvSeats: proc({ method: "GET", path: "/seats", input: byLocation, output: list(EvSeat), summary: "Seats of a location", callers: [...LOCATIONS, "performances"] }),
  getEvSeat: proc({ method: "GET", path: "/seats/{id}", input: byId, output: EvSeat, summary: "One seat", callers: [] }),
  createEvSeat: proc({
    method: "POST",
    path: "/seats",
    input: obj({ locationId: text(), sectionId: text(), seatRow: text().min(1), seatNumber: text().min(1) }),
    output: EvSeat,
    summary: "Create a seat",
    callers: [],
  }),
  updateEvSeat: proc({
    method: "PUT",
    path: "/seats/{id}",
    input: obj({ id: text(), seatRow: text().min(1).optional(), seatNumber: text().min(1).optional(), sectionId: text().optional() }),
    output: EvSeat,
    summary: "Change a seat",
    callers: [],
  }),
  deleteEvSeat: proc({ method: "DELETE", path: "/seats/{id}", input: byId, output: deleteAnswer, summary: "Delete a seat", callers: [] }),
  listEvDisplays: proc({
    method: "GET",
    path: "/displays",
    input: obj({ eventId: text() }),
    output: list(EvDisplayListItem),
    summary: "Performances of an event",
    callers: PERFORMANCES,
  }),
  getEvDisplay: proc({ method: "GET", path: "/displays/{id}", input: byId, output: EvDisplay, summary: "One performance", callers: PERFORMANCES }),
  createEvDisplay: proc({
    method: "POST",
    path: "/displays",
    input: obj({ eventId: text(), ...displayInputFields }),
    output: EvDisplay,
    summary: "Create a performance",
    callers: PERFORMANCES,
  }),
  updateEvDisplay: proc({
    method: "PUT",
    path: "/displays/{id}",
    input: obj({ id: text(), ...partial(displayInputFields) }),
    output: EvDisplay,
    summary: "Change a performance",
    callers: PERFORMANCES,
  }),
  deleteEvDisplay: proc({ method: "DELETE", path: "/displays/{id}", input: byId, output: deleteAnswer, summary: "Delete a performance", callers: PERFORMANCES }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type DesignerGridV1 = Infer<typeof DesignerGridV1>;
export type SectionProps = Infer<typeof SectionProps>;
export type EventListItem = Infer<typeof EventListItem>;
export type EvLocation = Infer<typeof EvLocation>;
export type EvLocationListItem = Infer<typeof EvLocationListItem>;
export type EvSection = Infer<typeof EvSection>;
export type EvSeat = Infer<typeof EvSeat>;
export type EvDisplayListItem = Infer<typeof EvDisplayListItem>;

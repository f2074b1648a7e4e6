// The seat-map embed kit (group "events"): a seat map an organisation places on its own website,
// through which the public picks seats, holds them and pays by card through the card gateway. The kit
// authenticates with the organisation's site key, not a user session; no screen of this interface
// calls these procedures, and the back-end double serves none of them.
import { proc } from "./dsl";
import { any, bool, dateTime, list, map, num, obj, oneOf, text, whole, type Infer } from "./schema";
import { AvailabilitySeat, EvDisplay, EventItem, SeatHold, SectionMapV1, VenueMapCanvas } from "./shared";

const nullableText = () => text().nullable();
// authToken and sessionToken inputs.
const token = () => text().min(20);
const LANGS = ["en", "sr"] as const;

export const EmbedAuth = obj({ authToken: text(), expiresAt: dateTime() });

export const EmbedSession = obj({ sessionId: text(), sessionToken: text(), expiresAt: dateTime() });

// The venue-map placement with every seat's radius a plain number.
const EmbedSectionMap = SectionMapV1.extend({ seats: list(obj({ seatId: text(), x: num(), y: num(), radius: num() })) });
export const EmbedMapSection = obj({ id: text(), title: text(), mapV1: EmbedSectionMap.nullable() });

export const EmbedMapSeat = obj({ id: text(), sectionId: text(), seatRow: text(), seatNumber: text() });

// Texts the kit shows, in the requested language.
export const EmbedUiLabels = obj({
  statusInitializing: text(),
  statusReady: text(),
  statusReservingSeats: text(),
  statusCreatingCheckout: text(),
  legend: text(),
  errorSelectAtLeastOneSeat: text(),
  errorNoReservedSeats: text(),
});

export const EmbedInitData = obj({
  eventId: text(),
  displayId: text(),
  locationId: text(),
  mapCanvas: VenueMapCanvas,
  sections: list(EmbedMapSection),
  seats: list(EmbedMapSeat),
  ui: obj({ labels: EmbedUiLabels }),
});

export const CHECKOUT_STATUSES = ["created", "pending", "paid", "failed", "cancelled"] as const;

// redirectUrl: the gateway's payment page.
export const EmbedCheckout = obj({ checkoutId: text(), redirectUrl: text(), status: oneOf(...CHECKOUT_STATUSES) });

// The gateway's answer and transaction id.
export const EmbedCheckoutStatus = obj({
  checkoutId: text(),
  status: oneOf(...CHECKOUT_STATUSES),
  responseCode: nullableText(),
  responseMsg: nullableText(),
  pgTranId: nullableText(),
  paidAt: dateTime().nullable(),
});

// What the public sees of events and performances.
const PublicEvent = EventItem.omit({ fiscalTaxLabel: true, onlineSale: true });
const PublicDisplay = EvDisplay.omit({ onlineSale: true });

const returnAnswer = obj({
  accepted: bool(),
  merchantPaymentId: text().nullish(),
  responseCode: text().nullish(),
  responseMsg: text().nullish(),
});

const optionalText = () => text().optional();

export const eventsEmbedProcs = {
  sdkAuth: proc({
    method: "POST",
    path: "/sdk/auth",
    // origin: the page the kit runs on, checked against the allowed origins.
    input: obj({ siteKey: text().min(8), origin: text().url().optional() }),
    output: EmbedAuth,
    summary: "Exchange the site key for an auth token",
    callers: [],
  }),
  sdkListEvents: proc({
    method: "POST",
    path: "/sdk/events",
    input: obj({ authToken: token() }),
    output: list(PublicEvent),
    summary: "Events of the organisation",
    callers: [],
  }),
  sdkListDisplays: proc({
    method: "POST",
    path: "/sdk/displays",
    input: obj({ authToken: token(), eventId: text() }),
    output: list(PublicDisplay),
    summary: "Performances of an event",
    callers: [],
  }),
  sdkCreateSession: proc({
    method: "POST",
    path: "/sdk/session",
    input: obj({ authToken: token(), eventId: text(), displayId: text() }),
    output: EmbedSession,
    summary: "A session token for one performance",
    callers: [],
  }),
  sdkGetInitData: proc({
    method: "POST",
    path: "/sdk/init",
    input: obj({ sessionToken: token(), lang: oneOf(...LANGS).optional() }),
    output: EmbedInitData,
    summary: "Map data for the session",
    callers: [],
  }),
  sdkGetAvailability: proc({
    method: "POST",
    path: "/sdk/availability",
    input: obj({ sessionToken: token(), lang: oneOf(...LANGS).optional() }),
    output: list(AvailabilitySeat),
    summary: "Seat availability for the session",
    callers: [],
  }),
  sdkReserveSeats: proc({
    method: "POST",
    path: "/sdk/reserve",
    input: obj({
      sessionToken: token(),
      seatIds: list(text()).min(1),
      holdMinutes: whole().min(1).max(30).optional(),
      holderName: optionalText(),
      holderEmail: optionalText(),
      holderPhone: optionalText(),
    }),
    output: list(SeatHold),
    summary: "Hold seats",
    callers: [],
  }),
  sdkReleaseSeatReservation: proc({
    method: "POST",
    path: "/sdk/release",
    input: obj({ sessionToken: token(), reservationId: text() }),
    output: obj({ success: bool(), id: text() }),
    summary: "Release a hold",
    callers: [],
  }),
  sdkCreateCheckout: proc({
    method: "POST",
    path: "/sdk/checkout",
    // The kit sends the buyer's browser to redirectUrl.
    input: obj({
      sessionToken: token(),
      reservationIds: list(text()).min(1),
      customerName: optionalText(),
      customerEmail: optionalText(),
      customerPhone: optionalText(),
      promoCode: text().nullish(),
    }),
    output: EmbedCheckout,
    summary: "Start a card payment for held seats",
    callers: [],
  }),
  sdkGetCheckoutStatus: proc({
    method: "POST",
    path: "/sdk/checkout/status",
    input: obj({ sessionToken: token(), checkoutId: text() }),
    output: EmbedCheckoutStatus,
    summary: "The verified state of a checkout",
    callers: [],
  }),
  sdkMsuMinimalSession: proc({
    method: "POST",
    path: "/sdk/msu/minimal-session",
    // For diagnosing the gateway set-up; requireDbCredentials: only the organisation's stored ones.
    input: obj({
      organizationId: optionalText(),
      requireDbCredentials: bool().optional(),
      merchantPaymentId: optionalText(),
      amount: optionalText(),
      currency: optionalText(),
      customer: optionalText(),
      customerEmail: optionalText(),
      customerName: optionalText(),
      customerPhone: optionalText(),
      returnUrl: optionalText(),
    }).optional(),
    output: obj({
      merchantPaymentId: text(),
      organizationId: nullableText(),
      credentialsSource: text(),
      amount: text(),
      currency: text(),
      customer: text(),
      returnUrl: text(),
      responseCode: text(),
      responseMsg: text(),
      errorCode: text(),
      errorMsg: text(),
      sessionToken: text(),
      redirectUrl: nullableText(),
      // The gateway's full answer.
      raw: map(any()),
    }),
    summary: "A minimal gateway session, for diagnosing the gateway set-up",
    callers: [],
  }),
  sdkHandleReturn: proc({
    method: "POST",
    path: "/sdk/msu/return",
    // The fields the gateway posted.
    input: map(any()),
    output: returnAnswer,
    summary: "The gateway's browser return",
    callers: [],
  }),
  sdkHandleReturnGet: proc({
    method: "GET",
    path: "/sdk/msu/return",
    input: map(any()).optional(),
    output: returnAnswer,
    summary: "The same, for a return by GET",
    callers: [],
  }),
  sdkHandleNotification: proc({
    method: "POST",
    path: "/sdk/msu/notify",
    input: map(any()),
    output: obj({ accepted: bool() }),
    summary: "The gateway's server notification",
    callers: [],
  }),
} as const;

// The records as the kit reads answers (date-times as Dates).
export type EmbedAuth = Infer<typeof EmbedAuth>;
export type EmbedSession = Infer<typeof EmbedSession>;
export type EmbedMapSection = Infer<typeof EmbedMapSection>;
export type EmbedMapSeat = Infer<typeof EmbedMapSeat>;
export type EmbedUiLabels = Infer<typeof EmbedUiLabels>;
export type EmbedInitData = Infer<typeof EmbedInitData>;
export type EmbedCheckout = Infer<typeof EmbedCheckout>;
export type EmbedCheckoutStatus = Infer<typeof EmbedCheckoutStatus>;

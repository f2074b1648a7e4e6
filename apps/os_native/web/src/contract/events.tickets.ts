// Seat holds and reservation groups, selling a seat, fiscalizing and refunding a ticket through a
// fiscal provider the till reaches itself, voiding and editing tickets, the ticket list and its
// history, the ticket sales reports and check-in (group "events"). Check-in outcomes are statuses,
// never errors.
import { proc } from "./dsl";
import {
  any,
  bool,
  dateTime,
  decimalInput,
  decimalText,
  list,
  map,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  type Infer,
  type InferInput,
} from "./schema";
import { EventPresentation, SeatHold } from "./shared";

const nullableText = () => text().nullable();

export const RESERVATION_SOURCES = ["staff", "sdk", "api", "wordpress", "partner", "import"] as const;
export const RESERVATION_STATUSES = ["active", "completed", "expired", "cancelled"] as const;

// A reservation group with its seat lines.
export const EvReservation = obj({
  id: text(),
  displayId: text(),
  eventId: nullableText(),
  // The code a customer quotes.
  reservationCode: text(),
  kind: text(),
  source: oneOf(...RESERVATION_SOURCES),
  status: oneOf(...RESERVATION_STATUSES),
  expiresAt: dateTime(),
  holderName: nullableText(),
  holderEmail: nullableText(),
  holderPhone: nullableText(),
  notes: nullableText(),
  metadata: map(any()).nullable(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const DISCOUNT_SOURCES = ["promo", "automatic", "manual", "none", "gratis"] as const;

// A sold seat, with a snapshot of what was sold.
export const EvTicket = obj({
  id: text(),
  displayId: text(),
  seatId: text(),
  sectionId: nullableText(),
  seatRow: text(),
  seatNumber: text(),
  soldByUserId: text(),
  customerId: nullableText(),
  contactName: nullableText(),
  contactEmail: nullableText(),
  contactPhone: nullableText(),
  paymentTypeId: nullableText(),
  statusId: text(),
  statusCode: text(),
  statusLabel: text(),
  unitPrice: decimalText(),
  quantity: num(),
  discountAmount: decimalText(),
  discountPercent: decimalText(),
  discountCode: nullableText(),
  discountSource: oneOf(...DISCOUNT_SOURCES),
  isGratis: bool(),
  discountId: nullableText(),
  // The discount as it was when sold.
  discountSnapshot: map().nullable(),
  totalAmount: decimalText(),
  currency: text(),
  snapshotEventName: text(),
  snapshotDisplayStartTime: dateTime(),
  snapshotLocationName: nullableText(),
  snapshotSectionTitle: nullableText(),
  snapshotPresentation: EventPresentation.nullable(),
  // The ticket's short reference.
  referenceCode: nullableText(),
  issuedAt: dateTime().nullable(),
  admittedAt: dateTime().nullable(),
  admittedSource: nullableText(),
  admittedDevice: nullableText(),
  // The token the ticket's QR code carries.
  admissionToken: nullableText().optional(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const CHECK_IN_STATUSES = [
  "valid",
  "admitted",
  "already_admitted",
  "invalid_token",
  "not_found",
  "voided",
  "wrong_display",
  "not_sold",
  "denied",
  "confirm_required",
] as const;

// confirm_required: the service wants a confirmed call (by reference code) before it admits.
export const CheckInResult = obj({
  status: oneOf(...CHECK_IN_STATUSES),
  ticketId: text().optional(),
  referenceCode: text().optional(),
  snapshotEventName: text().optional(),
  seatRow: text().optional(),
  seatNumber: text().optional(),
  statusCode: text().optional(),
  statusLabel: text().optional(),
  displayId: text().optional(),
  snapshotDisplayStartTime: dateTime().optional(),
  snapshotLocationName: nullableText().optional(),
  snapshotSectionTitle: nullableText().optional(),
  contactName: nullableText().optional(),
  snapshotPresentation: EventPresentation.nullable().optional(),
  admittedAt: dateTime().nullable().optional(),
});

export const EvTicketHistoryEntry = obj({
  id: text(),
  ticketId: text(),
  actionType: text(),
  changedByUserId: text(),
  payload: map().nullable(),
  createdAt: dateTime(),
});

export const TicketReportRow = obj({
  id: text(),
  contactName: nullableText(),
  unitPrice: decimalText(),
  totalAmount: decimalText(),
  currency: text(),
  snapshotEventName: text(),
  snapshotDisplayStartTime: dateTime(),
  snapshotSectionTitle: nullableText(),
  seatRow: text(),
  seatNumber: text(),
  paymentTypeName: nullableText(),
  statusLabel: text(),
  statusCode: text(),
  soldByUserName: nullableText(),
  issuedAt: dateTime().nullable(),
});

export const TicketSalesReport = obj({
  periodLabel: text(),
  totals: obj({ ticketCount: num(), grandTotal: decimalText(), currency: text() }),
  summaryByPayment: list(
    obj({
      paymentTypeName: text(),
      count: num(),
      total: decimalText(),
      breakdown: list(obj({ quantity: num(), unitPrice: decimalText(), total: decimalText() })),
    }),
  ),
  rows: list(TicketReportRow),
});

export const TicketSalesChart = obj({ series: list(obj({ date: text(), total: num(), count: num() })) });

// What a prepare procedure gives the box office: when prepared, body is posted to endpoint + path
// through the till's own channel, then handed back to commitTicketFiscalization with logId.
const preparationFields = {
  prepared: bool(),
  reason: text().optional(),
  endpoint: text().optional(),
  path: text().optional(),
  body: map().optional(),
  logId: text().optional(),
};
export const SALE_NOT_PREPARED = ["not-configured", "server-side", "gratis", "zero-total", "duplicate"] as const;
export const REFUND_NOT_PREPARED = ["not-configured", "server-side", "gratis", "not-fiscalized", "buyer-required", "duplicate"] as const;
export const TillFiscalPreparation = obj({ ...preparationFields, logIds: list(text()).optional(), refundOf: text().optional() });
const salePreparation = obj({ ...preparationFields, reason: oneOf(...SALE_NOT_PREPARED).optional(), logIds: list(text()).optional() });
const refundPreparation = obj({ ...preparationFields, reason: oneOf(...REFUND_NOT_PREPARED).optional(), refundOf: text().optional() });

export const ADMITTED_SOURCES = ["web_scanner", "manual_entry", "api", "kiosk", "desktop_scanner_offline"] as const;

const TICKET_SORT = ["seat", "customer", "payment", "totalAmount", "statusLabel", "createdAt"] as const;
const BOX_OFFICE = ["box office"];
const TICKETS = ["tickets", "ticket detail"];
const CHECK_IN = ["check-in", "offline check-in queue"];
const REPORT = ["ticket report"];
const holderFields = { holderName: text().optional(), holderEmail: text().optional(), holderPhone: text().optional() };
const success = obj({ success: bool(), id: text() });
const byId = obj({ id: text() });
const reportFilters = {
  eventId: text().optional(),
  displayIds: list(text()).optional(),
  statusCodes: list(text()).optional(),
  soldByUserId: text().optional(),
};
// A scanned ticket travels by its token, one typed in by its reference code.
const ticketKey = { displayId: text(), token: text().optional(), referenceCode: text().optional() };

export const eventsTicketProcs = {
  reserveEvSeats: proc({
    method: "POST",
    path: "/reservations",
    input: obj({
      displayId: text(),
      seatIds: list(text()).min(1),
      reservedUntil: dateTime().optional(),
      holdMinutes: whole().min(1).max(120).optional(),
      ...holderFields,
    }),
    output: list(SeatHold),
    summary: "Hold seats of a performance",
    callers: BOX_OFFICE,
  }),
  createEvReservation: proc({
    method: "POST",
    path: "/reservations/v2",
    input: obj({
      displayId: text(),
      seatIds: list(text()).min(1),
      expiresAt: dateTime(),
      ...holderFields,
      notes: text().nullish(),
      kind: text().optional(),
      source: oneOf(...RESERVATION_SOURCES).optional(),
      metadata: map(any()).nullish(),
    }),
    output: EvReservation,
    summary: "Create a reservation group with seat lines",
    callers: [],
  }),
  updateEvReservation: proc({
    method: "PATCH",
    path: "/reservations/v2/{id}",
    input: obj({
      id: text(),
      expiresAt: dateTime().optional(),
      holderName: text().nullish(),
      holderEmail: text().nullish(),
      holderPhone: text().nullish(),
      notes: text().nullish(),
      status: oneOf(...RESERVATION_STATUSES).optional(),
      metadata: map(any()).nullish(),
    }),
    output: EvReservation,
    summary: "Change a reservation and its state",
    callers: [],
  }),
  getEvReservation: proc({ method: "GET", path: "/reservations/v2/{id}", input: byId, output: EvReservation, summary: "One reservation", callers: [] }),
  searchEvReservations: proc({
    method: "GET",
    path: "/reservations/v2/search",
    // search: a code or a holder detail.
    input: obj({
      displayId: text().optional(),
      eventId: text().optional(),
      search: text().min(1).optional(),
      status: oneOf(...RESERVATION_STATUSES).optional(),
      limit: numericText(whole().min(1).max(100)).optional(),
    }),
    output: list(EvReservation),
    summary: "Find reservations by code or holder",
    callers: [],
  }),
  releaseEvSeatReservation: proc({ method: "DELETE", path: "/reservations/{id}", input: byId, output: success, summary: "Release a seat hold", callers: BOX_OFFICE }),
  updateEvSeatReservationHolder: proc({
    method: "PATCH",
    path: "/reservations/{id}/holder",
    // Only an active hold.
    input: obj({ id: text(), holderName: text().nullish(), holderEmail: text().nullish(), holderPhone: text().nullish() }),
    output: success,
    summary: "Change the holder of an active hold",
    callers: [],
  }),
  confirmEvTicketSale: proc({
    method: "POST",
    path: "/tickets/confirm",
    // Creates the ticket and clears the seat's hold.
    input: obj({
      displayId: text(),
      seatId: text(),
      paymentTypeId: text().optional(),
      isGratis: bool().optional(),
      customerId: text().nullish(),
      contactName: text().optional(),
      contactEmail: text().optional(),
      contactPhone: text().optional(),
      unitPrice: decimalInput().optional(),
      quantity: whole().min(1).optional(),
      discountAmount: decimalInput().optional(),
      discountPercent: decimalInput().optional(),
      promoCode: text().nullish(),
    }),
    output: EvTicket,
    summary: "Sell a seat (creates the ticket, clears the hold)",
    callers: BOX_OFFICE,
  }),
  prepareTicketFiscalization: proc({
    method: "POST",
    path: "/ticket-records/{id}/fiscalize/prepare",
    // batchTicketIds: other tickets of the same sale on one receipt.
    input: obj({ id: text(), batchTicketIds: list(text()).optional() }),
    output: salePreparation,
    summary: "Build a ticket receipt request for a till-local provider",
    callers: BOX_OFFICE,
  }),
  prepareTicketRefundFiscalization: proc({
    method: "POST",
    path: "/ticket-records/{id}/refund/prepare",
    // The buyer identification a refund needs.
    input: obj({ id: text(), buyerId: text().nullish() }),
    output: refundPreparation,
    summary: "Build a refund receipt request for a till-local provider",
    callers: BOX_OFFICE,
  }),
  commitTicketFiscalization: proc({
    method: "POST",
    path: "/ticket-records/{id}/fiscalize/commit",
    // The provider's answer (its HTTP status), or the failure to reach it.
    input: obj({
      id: text(),
      logId: text(),
      logIds: list(text()).optional(),
      response: obj({ status: num(), ok: bool(), body: any().optional(), text: text().optional() }).optional(),
      error: obj({ message: text() }).optional(),
    }),
    output: obj({
      success: bool(),
      invoiceNumber: text().optional(),
      verificationUrl: nullableText().optional(),
      errorMessage: text().optional(),
    }),
    summary: "Store the provider's answer",
    callers: BOX_OFFICE,
  }),
  voidEvTicket: proc({ method: "POST", path: "/ticket-records/{id}/void", input: byId, output: EvTicket, summary: "Void a ticket", callers: [...BOX_OFFICE, ...TICKETS] }),
  updateEvTicketContact: proc({
    method: "PATCH",
    path: "/ticket-records/{id}/holder",
    // Sold tickets only.
    input: obj({
      id: text(),
      contactName: text().nullish(),
      contactEmail: text().nullish(),
      contactPhone: text().nullish(),
      customerId: text().nullish(),
    }),
    output: EvTicket,
    summary: "Change a sold ticket's contact",
    callers: [...BOX_OFFICE, ...TICKETS],
  }),
  listEvTickets: proc({
    method: "GET",
    path: "/tickets",
    input: obj({
      displayId: text().optional(),
      eventId: text().optional(),
      statusCode: text().optional(),
      search: text().optional(),
      page: numericText(whole().min(1)).optional(),
      pageSize: numericText(whole().min(1).max(100)).optional(),
      sortBy: oneOf(...TICKET_SORT).optional(),
      sortOrder: oneOf("asc", "desc").optional(),
    }).optional(),
    output: obj({ data: list(EvTicket), total: num(), page: num(), pageSize: num() }),
    summary: "Page through tickets",
    callers: TICKETS,
  }),
  getEventTicketReportChart: proc({
    method: "GET",
    path: "/ticket-report/chart",
    // dateFrom and dateTo here, from and to on the report: each as the service names them.
    input: obj({ dateFrom: text(), dateTo: text(), ...reportFilters }),
    output: TicketSalesChart,
    summary: "Daily ticket sales",
    callers: REPORT,
  }),
  getEventTicketReport: proc({
    method: "GET",
    path: "/ticket-report",
    input: obj({ from: text().optional(), to: text().optional(), ...reportFilters }),
    output: TicketSalesReport,
    summary: "Ticket sales report with rows",
    callers: REPORT,
  }),
  getEvTicket: proc({ method: "GET", path: "/ticket-records/{id}", input: byId, output: EvTicket, summary: "One ticket", callers: TICKETS }),
  listEvTicketHistory: proc({
    method: "GET",
    path: "/ticket-records/{id}/history",
    input: byId,
    output: list(EvTicketHistoryEntry),
    summary: "A ticket's audit history",
    callers: TICKETS,
  }),
  lookupTicket: proc({
    method: "POST",
    path: "/check-in/lookup",
    // Read-only.
    input: obj(ticketKey),
    output: CheckInResult,
    summary: "Preview a ticket for check-in",
    callers: CHECK_IN,
  }),
  checkInTicket: proc({
    method: "POST",
    path: "/check-in",
    // A typed reference code is admitted with confirmManual true and the source "manual_entry".
    input: obj({
      ...ticketKey,
      confirmManual: bool().optional(),
      admittedSource: oneOf(...ADMITTED_SOURCES).optional(),
      admittedDevice: text().nullish(),
    }),
    output: CheckInResult,
    summary: "Admit a ticket",
    callers: CHECK_IN,
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type EvReservation = Infer<typeof EvReservation>;
export type EvTicket = Infer<typeof EvTicket>;
export type CheckInResult = Infer<typeof CheckInResult>;
export type EvTicketHistoryEntry = Infer<typeof EvTicketHistoryEntry>;
export type TicketReportRow = Infer<typeof TicketReportRow>;
export type TicketSalesReport = Infer<typeof TicketSalesReport>;
export type TicketSalesChart = Infer<typeof TicketSalesChart>;
export type TillFiscalPreparation = Infer<typeof TillFiscalPreparation>;
export type CommitTicketFiscalizationInput = InferInput<(typeof eventsTicketProcs)["commitTicketFiscalization"]["input"]>;

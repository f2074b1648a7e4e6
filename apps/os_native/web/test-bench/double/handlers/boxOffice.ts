// The box office and the door on the double: the availability grid of a performance derived from its
// holds and tickets, holds that run out on the double's clock, releasing them, selling a seat (which
// clears its hold), the sale receipt a till posts to its own device (prepared here, committed with the
// device's answer), and check-in by token or reference code with its admitted / already_admitted
// state machine. The check-in row sets follow every sale and admission.
import { createHash } from "node:crypto";

import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row, Store } from "../state";
import { PAYMENT_TYPES, TICKET_STATUSES, ticketHandlers } from "./tickets";

type Groups = NonNullable<(typeof contract)["_types"]>;

export const BOX_OFFICE_ORGANISATION = "org-boxoffice";
// The back end's admission token prefix and the label it hashes tokens under.
export const ADMISSION_PREFIX = "tvk_ticket_";
export const LOOKUP_LABEL = "tvk-admission:";

const HOLDS = "event-seat-holds";
const TICKETS = "event-tickets";
const SALES = "event-ticket-sales";
const DISPLAYS = "event-displays";
const SEATS = "event-seats";
const SECTIONS = "event-sections";
const ZONES = "event-price-zones";
const OVERRIDES = "event-seat-price-overrides";
const EVENTS = "events";
const LOCATIONS = "event-locations";
const SETTINGS = "fiscalizationSettings";

const rows = (store: Store, name: string) => store.collection(name);

function activeHold(h: Row, displayId: string, now: number): boolean {
  return h.display_id === displayId && h.status === "active" && Date.parse(String(h.reserved_until)) > now;
}

function soldTicket(store: Store, displayId: string, seatId: string): Row | undefined {
  return [...rows(store, TICKETS).values()].find((t) => t.displayId === displayId && t.seatId === seatId && t.statusCode === "sold");
}

function seatPrice(store: Store, displayId: string, seat: Row): { price: string; zoneId: string | null; zoneName: string | null; base: string | null; override: string | null; currency: string } {
  const zones = [...rows(store, ZONES).values()].filter((z) => z.display_id === displayId);
  const zone = zones.find((z) => z.section_id === seat.section_id) ?? zones.find((z) => z.section_id === null);
  const override = [...rows(store, OVERRIDES).values()].find((o) => o.display_id === displayId && o.seat_id === seat.id);
  const base = zone ? String(zone.base_price) : null;
  const over = override ? String(override.price) : null;
  return { price: over ?? base ?? "0.00", zoneId: zone ? String(zone.id) : null, zoneName: zone ? String(zone.name) : null, base, override: over, currency: String(zone?.currency ?? "RSD") };
}

function displayOf(ctx: HandlerContext, id: string): Row {
  return rows(ctx.store, DISPLAYS).get(id) ?? ctx.fail("NOT_FOUND");
}

function grid(ctx: HandlerContext, displayId: string) {
  const display = displayOf(ctx, displayId);
  const now = ctx.clock.now().getTime();
  const holds = [...rows(ctx.store, HOLDS).values()].filter((h) => activeHold(h, displayId, now));
  return [...rows(ctx.store, SEATS).values()]
    .filter((s) => s.location_id === display.location_id)
    .map((seat) => {
      const p = seatPrice(ctx.store, displayId, seat);
      const ticket = soldTicket(ctx.store, displayId, String(seat.id));
      const hold = ticket ? undefined : holds.find((h) => h.seat_id === seat.id);
      return {
        seatId: String(seat.id),
        sectionId: String(seat.section_id),
        seatRow: String(seat.seat_row),
        seatNumber: String(seat.seat_number),
        zoneId: p.zoneId,
        zoneName: p.zoneName,
        basePrice: p.base,
        overridePrice: p.override,
        effectivePrice: p.price,
        currency: p.currency,
        availability: ticket ? ("sold" as const) : hold ? ("reserved" as const) : ("available" as const),
        reservationId: hold ? String(hold.reservation_id) : null,
        holdLineId: hold ? String(hold.id) : null,
        reservedUntil: hold ? String(hold.reserved_until) : null,
        heldByMe: hold ? hold.user_id === ctx.user?.id : false,
        reservationHolderName: (hold?.holder_name as string | null | undefined) ?? null,
        reservationHolderEmail: (hold?.holder_email as string | null | undefined) ?? null,
        reservationHolderPhone: (hold?.holder_phone as string | null | undefined) ?? null,
        ticketId: ticket ? String(ticket.id) : null,
        ticketStatusCode: ticket ? String(ticket.statusCode) : null,
        ticketContactName: (ticket?.contactName as string | null | undefined) ?? null,
        ticketContactEmail: (ticket?.contactEmail as string | null | undefined) ?? null,
        ticketContactPhone: (ticket?.contactPhone as string | null | undefined) ?? null,
      };
    });
}

const money = (n: number) => (Math.round(n * 100) / 100).toFixed(2);

export function lookupHash(token: string): string {
  return createHash("sha256").update(LOOKUP_LABEL + token, "utf8").digest("hex");
}

// The check-in copies a door device reads offline, rebuilt from the tickets.
export function syncCheckInRows(store: Store): void {
  const tickets = rows(store, "checkin-tickets");
  const seats = rows(store, "checkin-seats");
  tickets.clear();
  seats.clear();
  for (const t of rows(store, TICKETS).values()) {
    const status = TICKET_STATUSES.find((s) => s.code === t.statusCode);
    tickets.set(String(t.id), {
      id: t.id,
      display_id: t.displayId,
      seat_id: t.seatId,
      status_id: status?.id ?? t.statusId,
      admitted_at: t.admittedAt ?? null,
      reference_code: t.referenceCode ?? null,
      snapshot_event_name: t.snapshotEventName ?? null,
      snapshot_section_title: t.snapshotSectionTitle ?? null,
      snapshot_location_name: t.snapshotLocationName ?? null,
      contact_name: t.contactName ?? null,
      admission_lookup_hash: typeof t.admissionToken === "string" ? lookupHash(t.admissionToken) : null,
    });
    const seat = rows(store, SEATS).get(String(t.seatId));
    if (seat) seats.set(`${t.displayId}:${seat.id}`, { id: seat.id, display_id: t.displayId, seat_row: seat.seat_row, seat_number: seat.seat_number });
  }
  const statuses = rows(store, "ticket-statuses");
  for (const s of TICKET_STATUSES) statuses.set(s.id, { id: s.id, code: s.code });
}

let tokenCounter = 0;
function newToken(): string {
  tokenCounter += 1;
  return `${ADMISSION_PREFIX}${String(tokenCounter).padStart(6, "0")}BOXOFFICEQRCODE`;
}

type CheckInAnswer = Record<string, unknown> & { status: string };

function checkInResult(t: Row, status: string): CheckInAnswer {
  return {
    status,
    ticketId: String(t.id),
    ...(t.referenceCode ? { referenceCode: String(t.referenceCode) } : {}),
    snapshotEventName: String(t.snapshotEventName),
    snapshotSectionTitle: (t.snapshotSectionTitle as string | null) ?? null,
    seatRow: String(t.seatRow),
    seatNumber: String(t.seatNumber),
    contactName: (t.contactName as string | null) ?? null,
    admittedAt: (t.admittedAt as string | null) ?? null,
    displayId: String(t.displayId),
  };
}

const normalised = (code: string) => code.trim().toUpperCase().replace(/\s+/g, "");

function findTicket(store: Store, input: { token?: string | undefined; referenceCode?: string | undefined }): Row | undefined | "invalid" {
  const all = [...rows(store, TICKETS).values()];
  if (input.token !== undefined) {
    const token = input.token.trim();
    if (!token.startsWith(ADMISSION_PREFIX) || !/^[A-Za-z0-9]{16,32}$/.test(token.slice(ADMISSION_PREFIX.length))) return "invalid";
    return all.find((t) => t.admissionToken === token) ?? "invalid";
  }
  const code = normalised(input.referenceCode ?? "");
  return all.find((t) => typeof t.referenceCode === "string" && normalised(t.referenceCode) === code);
}

function verdict(ticket: Row, displayId: string): string {
  if (ticket.displayId !== displayId) return "wrong_display";
  if (ticket.statusCode === "voided" || ticket.statusCode === "cancelled") return "voided";
  if (ticket.statusCode !== "sold") return "not_sold";
  if (ticket.admittedAt) return "already_admitted";
  return "valid";
}

export const boxOfficeHandlers: Handlers<Groups> = {
  events: {
    getEvDisplayAvailabilityGrid: (input, ctx) => grid(ctx, input.displayId) as never,
    reserveEvSeats: (input, ctx) => {
      const now = ctx.clock.now().getTime();
      const until = input.reservedUntil ? new Date(input.reservedUntil as unknown as string).getTime() : now + (input.holdMinutes ?? 15) * 60_000;
      if (!(until > now)) return ctx.refuse("The hold must end in the future.");
      const current = grid(ctx, input.displayId);
      for (const seatId of input.seatIds) {
        const row = current.find((r) => r.seatId === seatId) ?? ctx.refuse(`Unknown seat ${seatId}.`, 404);
        if (row.availability !== "available") return ctx.refuse(`Seat ${row.seatRow}/${row.seatNumber} is no longer free.`, 409);
      }
      const reservationId = ctx.store.newId("res");
      const reservedUntil = new Date(until).toISOString();
      return input.seatIds.map((seatId) => {
        const id = ctx.store.newId("hl");
        rows(ctx.store, HOLDS).set(id, {
          id,
          display_id: input.displayId,
          seat_id: seatId,
          reservation_id: reservationId,
          reserved_until: reservedUntil,
          status: "active",
          user_id: ctx.user?.id ?? null,
          holder_name: input.holderName ?? null,
          holder_email: input.holderEmail ?? null,
          holder_phone: input.holderPhone ?? null,
        });
        return { id, displayId: input.displayId, seatId, reservationId, reservedUntil };
      }) as never;
    },
    releaseEvSeatReservation: (input, ctx) => {
      const hold = rows(ctx.store, HOLDS).get(input.id) ?? ctx.fail("NOT_FOUND");
      hold.status = "released";
      return { success: true, id: input.id };
    },
    confirmEvTicketSale: (input, ctx) => {
      const display = displayOf(ctx, input.displayId);
      const row = grid(ctx, input.displayId).find((r) => r.seatId === input.seatId) ?? ctx.refuse("Unknown seat.", 404);
      if (row.availability === "sold") return ctx.refuse(`Seat ${row.seatRow}/${row.seatNumber} is already sold.`, 409);
      if (!input.isGratis && !PAYMENT_TYPES.some((p) => p.id === input.paymentTypeId)) return ctx.refuse("Choose a payment type.");
      if (row.holdLineId) {
        rows(ctx.store, HOLDS).get(row.holdLineId)!.status = "sold";
      }
      const unit = Number(input.unitPrice ?? row.effectivePrice);
      const amount = Number(input.discountAmount ?? 0);
      const percent = Number(input.discountPercent ?? 0);
      const total = input.isGratis ? 0 : Math.max(0, unit - amount - (unit * Math.min(100, percent)) / 100);
      const sold = TICKET_STATUSES.find((s) => s.code === "sold")!;
      const event = rows(ctx.store, EVENTS).get(String(display.event_id));
      const at = ctx.clock.now().toISOString();
      const id = ctx.store.newId("tk");
      const ticket: Row = {
        id,
        displayId: input.displayId,
        eventId: String(display.event_id),
        seatId: input.seatId,
        seat_id: input.seatId,
        sectionId: row.sectionId,
        seatRow: row.seatRow,
        seatNumber: row.seatNumber,
        soldByUserId: ctx.user?.id ?? "system",
        customerId: input.customerId ?? null,
        contactName: input.contactName ?? null,
        contactEmail: input.contactEmail ?? null,
        contactPhone: input.contactPhone ?? null,
        paymentTypeId: input.isGratis ? null : (input.paymentTypeId ?? null),
        statusId: sold.id,
        statusCode: sold.code,
        statusLabel: sold.label,
        unitPrice: money(unit),
        quantity: 1,
        discountAmount: money(amount),
        discountPercent: money(percent),
        discountCode: input.promoCode ?? null,
        discountSource: input.isGratis ? "gratis" : input.promoCode ? "promo" : amount > 0 || percent > 0 ? "manual" : "none",
        isGratis: input.isGratis === true,
        discountId: null,
        discountSnapshot: null,
        totalAmount: money(total),
        currency: row.currency,
        snapshotEventName: String(event?.name ?? ""),
        snapshotDisplayStartTime: String(display.start_time),
        snapshotLocationName: String(rows(ctx.store, LOCATIONS).get(String(display.location_id))?.name ?? ""),
        snapshotSectionTitle: (rows(ctx.store, SECTIONS).get(row.sectionId)?.title as string | undefined) ?? null,
        snapshotPresentation: null,
        referenceCode: `SCR-${at.slice(2, 4)}${at.slice(5, 7)}${at.slice(8, 10)}-${id.replace(/[^A-Za-z0-9]/g, "").slice(-6).toUpperCase()}`,
        issuedAt: at,
        admittedAt: null,
        admittedSource: null,
        admittedDevice: null,
        admissionToken: newToken(),
        createdAt: at,
        updatedAt: at,
        fiscalized: false,
      };
      rows(ctx.store, TICKETS).set(id, ticket);
      syncCheckInRows(ctx.store);
      const { eventId: _e, seat_id: _s, fiscalized: _f, ...out } = ticket;
      return out as never;
    },
    prepareTicketFiscalization: (input, ctx) => {
      const ids = [...new Set([input.id, ...(input.batchTicketIds ?? [])])];
      const list = ids.map((id) => rows(ctx.store, TICKETS).get(id) ?? ctx.fail("NOT_FOUND"));
      const settings = rows(ctx.store, SETTINGS).get(ctx.organisation?.id ?? "none") as { apiEndpoint?: string | null; sdcType?: string } | undefined;
      if (!settings?.apiEndpoint) return { prepared: false, reason: "not-configured" };
      if (settings.sdcType && settings.sdcType !== "e-sdc") return { prepared: false, reason: "server-side" };
      if (list.every((t) => t.isGratis === true)) return { prepared: false, reason: "gratis" };
      const total = list.reduce((s, t) => s + Number(t.totalAmount), 0);
      if (total <= 0) return { prepared: false, reason: "zero-total" };
      if (list.some((t) => t.fiscalized === true)) return { prepared: false, reason: "duplicate" };
      const logIds = list.map(() => ctx.store.newId("ts").replace(/-/g, ""));
      const logId = logIds[0]!;
      const body = {
        invoiceType: "Normal",
        transactionType: "Sale",
        payment: [{ amount: Number(money(total)), paymentType: "Cash" }],
        items: list.map((t) => ({ name: `${String(t.snapshotEventName)} ${t.seatRow}/${t.seatNumber}`, quantity: 1, unitPrice: Number(t.totalAmount), labels: ["\u0402"], totalAmount: Number(t.totalAmount) })),
      };
      rows(ctx.store, SALES).set(logId, { id: logId, ticketIds: ids, committed: false });
      return { prepared: true, endpoint: settings.apiEndpoint, path: "/api/v3/invoices", body, logId, logIds };
    },
    commitTicketFiscalization: (input, ctx) => {
      const sale = rows(ctx.store, SALES).get(input.logId);
      if (!sale) return ticketHandlers.events!.commitTicketFiscalization!(input, ctx);
      if (input.error || !input.response?.ok) {
        const body = input.response?.body as { message?: string } | undefined;
        return { success: false, errorMessage: input.error?.message ?? body?.message ?? `The fiscal device answered ${input.response?.status ?? "nothing"}` };
      }
      sale.committed = true;
      for (const id of sale.ticketIds as string[]) {
        const t = rows(ctx.store, TICKETS).get(id);
        if (t) t.fiscalized = true;
      }
      const number = (input.response.body as { invoiceNumber?: string } | undefined)?.invoiceNumber;
      return { success: true, ...(number ? { invoiceNumber: number } : {}) };
    },
    lookupTicket: (input, ctx) => {
      const found = findTicket(ctx.store, input);
      if (found === "invalid") return { status: "invalid_token" };
      if (!found) return { status: "not_found" };
      return checkInResult(found, verdict(found, input.displayId)) as never;
    },
    checkInTicket: (input, ctx) => {
      const found = findTicket(ctx.store, input);
      if (found === "invalid") return { status: "invalid_token" };
      if (!found) return { status: "not_found" };
      const status = verdict(found, input.displayId);
      if (status !== "valid") return checkInResult(found, status) as never;
      if (input.token === undefined && input.confirmManual !== true) return checkInResult(found, "confirm_required") as never;
      found.admittedAt = ctx.clock.now().toISOString();
      found.admittedSource = input.admittedSource ?? "api";
      found.admittedDevice = input.admittedDevice ?? null;
      syncCheckInRows(ctx.store);
      return checkInResult(found, "admitted") as never;
    },
  },
};



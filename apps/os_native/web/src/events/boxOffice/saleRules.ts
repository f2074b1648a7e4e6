// The box office's rules: which seats a sale holds, their order, the totals and the spread of a fixed
// discount, the hold-until presets, and the local holds kept until the grid confirms them.
import type { AvailabilitySeat, SeatHold } from "../../contract/shared";
import { decimalValue } from "../tickets/rules";

export type GridRow = Pick<
  AvailabilitySeat,
  "seatId" | "sectionId" | "seatRow" | "seatNumber" | "effectivePrice" | "availability" | "reservationId" | "holdLineId" | "reservedUntil" | "heldByMe" | "reservationHolderName" | "reservationHolderEmail" | "reservationHolderPhone" | "ticketId"
> &
  Partial<Pick<AvailabilitySeat, "currency" | "zoneName" | "ticketContactName" | "ticketContactEmail" | "ticketContactPhone">>;

export interface LocalHold {
  holdLineId: string;
  reservationId: string;
  reservedUntil: number;
}

export type CurrentSale = { kind: "immediate"; seatIds: string[] } | { kind: "pickup"; reservationId: string } | null;

export interface SaleSeat {
  row: GridRow;
  // The hold line released when the seat leaves a pickup sale or is sold; null for a free seat.
  holdLineId: string | null;
  sectionTitle: string;
}

const time = (value: string | Date | null | undefined): number | null => {
  if (value === null || value === undefined) return null;
  const t = value instanceof Date ? value.getTime() : Date.parse(value);
  return Number.isNaN(t) ? null : t;
};

export function isActiveReservation(row: GridRow, now: number): boolean {
  if (row.availability !== "reserved" || !row.reservationId) return false;
  const until = time(row.reservedUntil);
  return until === null || until > now;
}

// An entry goes when it ran out, the seat is sold, the seat is held under another reservation, or
// the grid shows the hold itself.
export function pruneLocalHolds(holds: ReadonlyMap<string, LocalHold>, grid: readonly GridRow[], now: number): Map<string, LocalHold> {
  const bySeat = new Map(grid.map((r) => [r.seatId, r]));
  const kept = new Map<string, LocalHold>();
  for (const [seatId, hold] of holds) {
    const row = bySeat.get(seatId);
    if (hold.reservedUntil <= now) continue;
    if (row?.availability === "sold") continue;
    if (row?.availability === "reserved" && row.reservationId && row.reservationId !== hold.reservationId) continue;
    // The grid carries the hold itself now (with its line), so the syncing warning can go.
    if (row?.availability === "reserved" && row.reservationId === hold.reservationId && row.holdLineId) continue;
    kept.set(seatId, hold);
  }
  return kept;
}

export function localHoldsFrom(answer: readonly (Pick<SeatHold, "id" | "seatId" | "reservationId"> & { reservedUntil: Date | string })[]): [string, LocalHold][] {
  return answer.map((h) => [h.seatId, { holdLineId: h.id, reservationId: h.reservationId, reservedUntil: time(h.reservedUntil) ?? 0 }]);
}

export type SeatClick = { kind: "toggle"; seatId: string } | { kind: "pickup"; reservationId: string } | { kind: "ticket"; ticketId: string } | { kind: "none" };

// What a click on a seat of the map does.
export function seatClick(row: GridRow | undefined, localHolds: ReadonlyMap<string, LocalHold>, now: number): SeatClick {
  if (!row) return { kind: "none" };
  if (row.availability === "available") {
    return localHolds.has(row.seatId) ? { kind: "none" } : { kind: "toggle", seatId: row.seatId };
  }
  if (row.availability === "reserved") {
    return isActiveReservation(row, now) ? { kind: "pickup", reservationId: row.reservationId! } : { kind: "none" };
  }
  return row.ticketId ? { kind: "ticket", ticketId: row.ticketId } : { kind: "none" };
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const plain = (s: string) => s.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
const compareText = (a: string, b: string) => collator.compare(plain(a), plain(b));

export function saleOrder<T extends { row: Pick<GridRow, "seatId" | "seatRow" | "seatNumber">; sectionTitle: string }>(seats: readonly T[]): T[] {
  return [...seats].sort(
    (a, b) =>
      compareText(a.sectionTitle, b.sectionTitle) ||
      compareText(a.row.seatRow, b.row.seatRow) ||
      compareText(a.row.seatNumber, b.row.seatNumber) ||
      (a.row.seatId < b.row.seatId ? -1 : a.row.seatId > b.row.seatId ? 1 : 0),
  );
}

export function seatLabel(sectionTitle: string | null | undefined, row: string, number: string, separator: string): string {
  const seat = `${row}${separator}${number}`;
  return sectionTitle ? `${sectionTitle} · ${seat}` : seat;
}

// The seats of the current sale, in sale order.
export function saleSeats(sale: CurrentSale, grid: readonly GridRow[], localHolds: ReadonlyMap<string, LocalHold>, titles: ReadonlyMap<string, string>, now: number): SaleSeat[] {
  if (!sale) return [];
  const bySeat = new Map(grid.map((r) => [r.seatId, r]));
  const seat = (row: GridRow, holdLineId: string | null): SaleSeat => ({ row, holdLineId, sectionTitle: titles.get(row.sectionId) ?? "" });
  const out: SaleSeat[] = [];
  if (sale.kind === "immediate") {
    for (const id of sale.seatIds) {
      const row = bySeat.get(id);
      if (!row || row.availability === "sold") continue;
      if (row.availability === "available") out.push(seat(row, null));
      else if (row.heldByMe && isActiveReservation(row, now)) out.push(seat(row, row.holdLineId));
    }
  } else {
    const listed = new Set<string>();
    for (const row of grid) {
      if (row.reservationId === sale.reservationId && isActiveReservation(row, now)) {
        out.push(seat(row, row.holdLineId));
        listed.add(row.seatId);
      }
    }
    for (const [seatId, hold] of localHolds) {
      if (hold.reservationId !== sale.reservationId || listed.has(seatId)) continue;
      const row = bySeat.get(seatId);
      if (!row || row.availability === "sold") continue;
      if (row.availability === "available" || row.reservationId === sale.reservationId) out.push(seat(row, hold.holdLineId));
    }
  }
  return saleOrder(out);
}

export interface Holder {
  name: string;
  email: string;
  phone: string;
}

// The holder shown when a pickup sale opens: the first active row of the reservation with any holder
// detail, else its first row; a hold of this screen that the grid does not show yet gives blanks.
export function pickupHolder(reservationId: string, grid: readonly GridRow[], now: number): Holder {
  const rows = grid.filter((r) => r.reservationId === reservationId && isActiveReservation(r, now));
  const blank = (s: string | null | undefined) => (s ?? "").trim() === "";
  const contact = rows.find((r) => !blank(r.reservationHolderName) || !blank(r.reservationHolderEmail) || !blank(r.reservationHolderPhone)) ?? rows[0];
  return { name: (contact?.reservationHolderName ?? "").trim(), email: (contact?.reservationHolderEmail ?? "").trim(), phone: (contact?.reservationHolderPhone ?? "").trim() };
}

export type DiscountMode = "none" | "promo" | "fixed" | "percent";

export interface Totals {
  subtotal: number;
  discount: number;
  total: number;
  fixed: number;
  percent: number;
}

const clamp = (n: number, max: number) => Math.min(Math.max(0, n), max);

export function saleTotals(prices: readonly number[], mode: DiscountMode, fixedText: string, percentText: string, gratis: boolean): Totals {
  const subtotal = prices.reduce((s, p) => s + p, 0);
  const fixed = mode === "fixed" ? clamp(decimalValue(fixedText), subtotal) : 0;
  const percent = mode === "percent" ? clamp((subtotal * Math.max(0, decimalValue(percentText))) / 100, subtotal) : 0;
  const total = gratis ? 0 : Math.max(0, subtotal - fixed - percent);
  return { subtotal, discount: fixed + percent, total, fixed, percent };
}

export const money2 = (n: number) => (Math.round(n * 100) / 100).toFixed(2);

// Each seat's share of a fixed discount, in cents: the floor of its proportion first, then the
// leftover cents one at a time by price descending, then seat id ascending.
export function spreadFixedDiscount(seats: readonly { seatId: string; price: number }[], fixed: number): Map<string, string> {
  const cents = seats.map((s) => ({ seatId: s.seatId, cents: Math.round(s.price * 100) }));
  const total = cents.reduce((s, c) => s + c.cents, 0);
  const discount = Math.round(fixed * 100);
  const shares = new Map<string, number>(cents.map((c) => [c.seatId, 0]));
  if (total > 0 && discount > 0) {
    let given = 0;
    for (const c of cents) {
      const share = Math.floor((c.cents * discount) / total);
      shares.set(c.seatId, share);
      given += share;
    }
    const order = [...cents].sort((a, b) => b.cents - a.cents || (a.seatId < b.seatId ? -1 : a.seatId > b.seatId ? 1 : 0));
    for (let i = 0; given < discount && order.length > 0; i = (i + 1) % order.length) {
      const id = order[i]!.seatId;
      shares.set(id, shares.get(id)! + 1);
      given += 1;
    }
  }
  return new Map([...shares].map(([id, c]) => [id, (c / 100).toFixed(2)]));
}

export interface SaleChoice {
  gratis: boolean;
  paymentTypeId: string;
  mode: DiscountMode;
  promoCode: string;
  fixed: string;
  percent: string;
  holder: Holder;
}

const trimmed = (key: string, value: string) => (value.trim() === "" ? {} : { [key]: value.trim() });

// The confirmEvTicketSale input of one seat.
export function confirmInput(displayId: string, seat: SaleSeat, choice: SaleChoice, shares: ReadonlyMap<string, string>) {
  const holder = { ...trimmed("contactName", choice.holder.name), ...trimmed("contactEmail", choice.holder.email), ...trimmed("contactPhone", choice.holder.phone) };
  const base = { displayId, seatId: seat.row.seatId, unitPrice: seat.row.effectivePrice, ...holder };
  if (choice.gratis) return { ...base, isGratis: true };
  return {
    ...base,
    paymentTypeId: choice.paymentTypeId,
    ...(choice.mode === "promo" && choice.promoCode.trim() !== "" ? { promoCode: choice.promoCode.trim() } : {}),
    ...(choice.mode === "fixed" ? { discountAmount: shares.get(seat.row.seatId) ?? "0.00" } : {}),
    ...(choice.mode === "percent" ? { discountPercent: String(Math.max(0, decimalValue(choice.percent))) } : {}),
  };
}

// Refusals before anything is sold; null when the sale may go.
export function saleRefusal(choice: Pick<SaleChoice, "gratis" | "paymentTypeId">, seatCount: number): "needPayment" | "noSeats" | null {
  if (!choice.gratis && choice.paymentTypeId === "") return "needPayment";
  if (seatCount === 0) return "noSeats";
  return null;
}

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export interface Preset {
  key: "day" | "week" | "dayBefore" | "untilEnd";
  at: number;
  enabled: boolean;
}

export function displayEnd(startTime: string | Date, durationMinutes: number | null | undefined): number {
  return (time(startTime) ?? 0) + (durationMinutes ?? 0) * 60_000;
}

export function holdPresets(now: number, start: number, end: number): Preset[] {
  const list: [Preset["key"], number, boolean][] = [
    ["day", now + DAY, true],
    ["week", now + 7 * DAY, true],
    ["dayBefore", start - DAY, false],
    ["untilEnd", end, false],
  ];
  return list.map(([key, at, boundedByEnd]) => ({ key, at, enabled: at > now && (!boundedByEnd || at <= end) }));
}

const pad = (n: number) => String(n).padStart(2, "0");

// A local date-time input value ("2026-03-05T19:30").
export function localDateTimeValue(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function initialHoldUntil(now: number, end: number): string {
  return localDateTimeValue(end > now ? end : now + DAY);
}

// The hold end as ISO 8601, or null when it is no valid time after now.
export function holdUntilIso(value: string, now: number): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  if (Number.isNaN(d.getTime()) || d.getTime() <= now) return null;
  return d.toISOString();
}

import { describe, expect, it } from "vitest";

import {
  holdPresets,
  holdUntilIso,
  confirmInput,
  pruneLocalHolds,
  saleOrder,
  saleRefusal,
  saleSeats,
  saleTotals,
  seatClick,
  spreadFixedDiscount,
  type GridRow,
  type LocalHold,
  type SaleChoice,
} from "./saleRules";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const HOUR = 3_600_000;

function row(seatId: string, patch: Partial<GridRow> = {}): GridRow {
  return {
    seatId,
    sectionId: "sec-a",
    seatRow: "1",
    seatNumber: seatId.replace(/\D/g, "") || "1",
    effectivePrice: "10.00",
    availability: "available",
    reservationId: null,
    holdLineId: null,
    reservedUntil: null,
    heldByMe: false,
    reservationHolderName: null,
    reservationHolderEmail: null,
    reservationHolderPhone: null,
    ticketId: null,
    ...patch,
  };
}

const reserved = (seatId: string, reservationId: string, until: number | null, patch: Partial<GridRow> = {}) =>
  row(seatId, { availability: "reserved", reservationId, holdLineId: `hl-${seatId}`, reservedUntil: until === null ? null : new Date(until).toISOString(), ...patch });

describe("fixed discount spread", () => {
  it.each([
    { name: "10.00 over 10, 10 and 5", seats: [["s1", 10], ["s2", 10], ["s3", 5]], fixed: 10, want: { s1: "4.00", s2: "4.00", s3: "2.00" } },
    { name: "10.00 over three seats of 10: the spare cent to the smallest id", seats: [["s3", 10], ["s1", 10], ["s2", 10]], fixed: 10, want: { s1: "3.34", s2: "3.33", s3: "3.33" } },
    { name: "leftover cents go to the dearest seat first", seats: [["a", 5], ["b", 10]], fixed: 0.01, want: { a: "0.00", b: "0.01" } },
    { name: "no discount spreads nothing", seats: [["s1", 10]], fixed: 0, want: { s1: "0.00" } },
    { name: "free seats spread nothing", seats: [["s1", 0], ["s2", 0]], fixed: 5, want: { s1: "0.00", s2: "0.00" } },
  ])("$name", ({ seats, fixed, want }) => {
    const shares = spreadFixedDiscount(seats.map(([seatId, price]) => ({ seatId: seatId as string, price: price as number })), fixed);
    expect(Object.fromEntries(shares)).toEqual(want);
  });
});

describe("sale totals", () => {
  it.each([
    { name: "a fixed discount above the subtotal is clamped", mode: "fixed", fixed: "50", percent: "", gratis: false, want: { subtotal: 25, discount: 25, total: 0 } },
    { name: "a percent above 100 gives 0.00", mode: "percent", fixed: "", percent: "150", gratis: false, want: { subtotal: 25, discount: 25, total: 0 } },
    { name: "a negative percent discounts nothing", mode: "percent", fixed: "", percent: "-10", gratis: false, want: { subtotal: 25, discount: 0, total: 25 } },
    { name: "ten percent", mode: "percent", fixed: "", percent: "10", gratis: false, want: { subtotal: 25, discount: 2.5, total: 22.5 } },
    { name: "a fixed amount ignored outside its mode", mode: "promo", fixed: "5", percent: "", gratis: false, want: { subtotal: 25, discount: 0, total: 25 } },
    { name: "gratis totals zero", mode: "none", fixed: "", percent: "", gratis: true, want: { subtotal: 25, discount: 0, total: 0 } },
  ] as const)("$name", ({ mode, fixed, percent, gratis, want }) => {
    const t = saleTotals([10, 10, 5], mode, fixed, percent, gratis);
    expect({ subtotal: t.subtotal, discount: t.discount, total: t.total }).toEqual(want);
  });
});

describe("hold presets", () => {
  const presets = (start: number, end: number) => Object.fromEntries(holdPresets(NOW, start, end).map((p) => [p.key, p.enabled]));
  it("disables 1 day and 7 days when the show ends within 24 hours", () => {
    expect(presets(NOW + 2 * HOUR, NOW + 5 * HOUR)).toEqual({ day: false, week: false, dayBefore: false, untilEnd: true });
  });
  it("enables every preset for a show ten days away", () => {
    expect(presets(NOW + 240 * HOUR, NOW + 242 * HOUR)).toEqual({ day: true, week: true, dayBefore: true, untilEnd: true });
  });
  it("disables everything once the show has ended", () => {
    expect(presets(NOW - 5 * HOUR, NOW - 2 * HOUR)).toEqual({ day: false, week: false, dayBefore: false, untilEnd: false });
  });
  it.each([
    ["", null],
    ["not a date", null],
    ["2026-03-01T11:59", null],
  ])("refuses the hold end %j", (value, want) => {
    // Local time: an hour before now in any time zone west or east is still checked against now.
    const past = new Date(NOW - HOUR);
    const text = value.startsWith("2026") ? `${past.getFullYear()}-${String(past.getMonth() + 1).padStart(2, "0")}-${String(past.getDate()).padStart(2, "0")}T${String(past.getHours()).padStart(2, "0")}:${String(past.getMinutes()).padStart(2, "0")}` : value;
    expect(holdUntilIso(text, NOW)).toBe(want);
  });
  it("accepts a future hold end as ISO 8601", () => {
    const d = new Date(NOW + 3 * HOUR);
    const text = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}T${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    expect(holdUntilIso(text, NOW)).toBe(new Date(NOW + 3 * HOUR).toISOString());
  });
});

describe("seat clicks and sale seats", () => {
  const holds = new Map<string, LocalHold>([["s9", { holdLineId: "hl-local", reservationId: "r-mine", reservedUntil: NOW + HOUR }]]);
  it.each([
    { name: "a free seat toggles", r: row("s1"), want: { kind: "toggle", seatId: "s1" } },
    { name: "a free seat this screen just held is ignored", r: row("s9"), want: { kind: "none" } },
    { name: "an active reservation of another agent starts its pickup sale", r: reserved("s2", "r-other", NOW + HOUR), want: { kind: "pickup", reservationId: "r-other" } },
    { name: "my reservation starts a pickup sale", r: reserved("s3", "r-mine", null, { heldByMe: true }), want: { kind: "pickup", reservationId: "r-mine" } },
    { name: "an expired reservation is not clickable", r: reserved("s4", "r-old", NOW - 1), want: { kind: "none" } },
    { name: "a sold seat opens its ticket", r: row("s5", { availability: "sold", ticketId: "tk-5" }), want: { kind: "ticket", ticketId: "tk-5" } },
  ])("$name", ({ r, want }) => {
    expect(seatClick(r, holds, NOW)).toEqual(want);
  });

  const grid = [
    row("s1"),
    reserved("s2", "r-mine", NOW + HOUR, { heldByMe: true }),
    reserved("s3", "r-other", NOW + HOUR),
    row("s4", { availability: "sold", ticketId: "tk" }),
    reserved("s5", "r-mine", NOW - 1, { heldByMe: true }),
    row("s9"),
  ];
  const titles = new Map([["sec-a", "Parter"]]);
  const ids = (seats: { row: GridRow; holdLineId: string | null }[]) => seats.map((s) => [s.row.seatId, s.holdLineId]);

  it("an immediate sale keeps free seats and my active holds only", () => {
    expect(ids(saleSeats({ kind: "immediate", seatIds: ["s1", "s2", "s3", "s4", "s5"] }, grid, new Map(), titles, NOW))).toEqual([
      ["s1", null],
      ["s2", "hl-s2"],
    ]);
  });
  it("a pickup sale lists its active rows and its local holds not yet on the grid", () => {
    expect(ids(saleSeats({ kind: "pickup", reservationId: "r-mine" }, grid, holds, titles, NOW))).toEqual([
      ["s2", "hl-s2"],
      ["s9", "hl-local"],
    ]);
  });
  it("a local hold goes when the grid sells its seat or holds it for someone else", () => {
    const local = new Map<string, LocalHold>([
      ["s1", { holdLineId: "a", reservationId: "r1", reservedUntil: NOW + HOUR }],
      ["s3", { holdLineId: "b", reservationId: "r1", reservedUntil: NOW + HOUR }],
      ["s4", { holdLineId: "c", reservationId: "r1", reservedUntil: NOW + HOUR }],
      ["s9", { holdLineId: "d", reservationId: "r1", reservedUntil: NOW - 1 }],
    ]);
    expect([...pruneLocalHolds(local, grid, NOW).keys()]).toEqual(["s1"]);
  });
  it("a local hold goes once the grid shows it", () => {
    const local = new Map<string, LocalHold>([["s2", { holdLineId: "hl-s2", reservationId: "r-mine", reservedUntil: NOW + HOUR }]]);
    expect(pruneLocalHolds(local, grid, NOW).size).toBe(0);
  });
});

describe("sale order", () => {
  const seat = (seatId: string, sectionTitle: string, seatRow: string, seatNumber: string) => ({ row: { seatId, seatRow, seatNumber }, sectionTitle });
  it.each([
    { name: "Red 2 before Red 10", seats: [seat("a", "", "Red", "10"), seat("b", "", "Red", "2")], want: ["b", "a"] },
    { name: "accents and case ignored, then seat id", seats: [seat("z", "Čelo", "1", "1"), seat("y", "celo", "1", "1")], want: ["y", "z"] },
    { name: "section before row", seats: [seat("a", "Balkon", "1", "1"), seat("b", "Balkon", "10", "1"), seat("c", "Ázija", "9", "9")], want: ["c", "a", "b"] },
  ])("$name", ({ seats, want }) => {
    expect(saleOrder(seats).map((s) => s.row.seatId)).toEqual(want);
  });
});

describe("the confirm input", () => {
  const seat = { row: row("s1", { effectivePrice: "12.50" }), holdLineId: null, sectionTitle: "" };
  const choice: SaleChoice = { gratis: false, paymentTypeId: "pt-cash", mode: "fixed", promoCode: "X", fixed: "3", percent: "", holder: { name: " Ana ", email: " ", phone: "" } };
  it("a gratis sale sends isGratis and no payment or discount", () => {
    expect(confirmInput("d1", seat, { ...choice, gratis: true }, new Map([["s1", "3.00"]]))).toEqual({ displayId: "d1", seatId: "s1", unitPrice: "12.50", contactName: "Ana", isGratis: true });
  });
  it.each([
    { mode: "fixed", want: { discountAmount: "3.00" } },
    { mode: "percent", want: { discountPercent: "0" } },
    { mode: "promo", want: { promoCode: "X" } },
    { mode: "none", want: {} },
  ] as const)("mode $mode adds only its own field", ({ mode, want }) => {
    expect(confirmInput("d1", seat, { ...choice, mode }, new Map([["s1", "3.00"]]))).toEqual({ displayId: "d1", seatId: "s1", unitPrice: "12.50", contactName: "Ana", paymentTypeId: "pt-cash", ...want });
  });
  it.each([
    [{ gratis: false, paymentTypeId: "" }, 2, "needPayment"],
    [{ gratis: true, paymentTypeId: "" }, 0, "noSeats"],
    [{ gratis: false, paymentTypeId: "pt" }, 1, null],
  ] as const)("refusal of %j with %i seats", (c, n, want) => {
    expect(saleRefusal(c, n)).toBe(want);
  });
});

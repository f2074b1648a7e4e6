// The double's box office and door through the real client: holds on the grid and their expiry on
// the double's clock, a sale that clears its hold, a confirmation failing on its n-th call, the sale
// receipt's not-prepared reasons, and the check-in state machine.
import { describe, expect, it } from "vitest";

import { lookupHash } from "./handlers/boxOffice";
import { programClient, doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<any>>;
const D = "disp-letnja-1";
const S1 = "loc-letnja-s1-A-1";
const S5 = "loc-letnja-s1-A-5";

describe("the box office in the double", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin, "test-boxoffice-token") as unknown as { events: Procs; settings: Procs };
  const seat = async (id: string) => ((await client().events.getEvDisplayAvailabilityGrid!({ displayId: D })) as any[]).find((r) => r.seatId === id);

  it("shows a hold as mine until it runs out on the double's clock", async () => {
    const { events } = client();
    const now = Date.now();
    bench.double.clock.set(now);
    const [hold] = await events.reserveEvSeats!({ displayId: D, seatIds: [S5], reservedUntil: new Date(now + 60_000).toISOString(), holderName: "Ana" });
    expect(await seat(S5)).toMatchObject({ availability: "reserved", heldByMe: true, holdLineId: hold.id, reservationId: hold.reservationId, reservationHolderName: "Ana", effectivePrice: "1500.00" });
    bench.double.clock.advance(61_000);
    expect(await seat(S5)).toMatchObject({ availability: "available", reservationId: null });
  });

  it("sells a held seat, clearing the hold, and fails the n-th confirmation when told to", async () => {
    const { events } = client();
    const [hold] = await events.reserveEvSeats!({ displayId: D, seatIds: [S1], holdMinutes: 30 });
    const ticket = await events.confirmEvTicketSale!({ displayId: D, seatId: S1, paymentTypeId: "pt-cash", unitPrice: "2000.00", discountAmount: "500.00" });
    expect(ticket).toMatchObject({ seatId: S1, statusCode: "sold", totalAmount: "1500.00" });
    expect(ticket.admissionToken).toMatch(/^tvk_ticket_[A-Za-z0-9]{16,32}$/);
    expect(await seat(S1)).toMatchObject({ availability: "sold", ticketId: ticket.id, holdLineId: null });
    await expect(events.releaseEvSeatReservation!({ id: hold.id })).resolves.toMatchObject({ success: true });

    bench.double.addFault({ proc: "events.confirmEvTicketSale", skip: 1, times: 1, status: 409, contentType: "application/json", rawBody: JSON.stringify({ message: "Seat taken" }) });
    await events.confirmEvTicketSale!({ displayId: D, seatId: "loc-letnja-s1-A-2", isGratis: true });
    await expect(events.confirmEvTicketSale!({ displayId: D, seatId: "loc-letnja-s1-A-3", isGratis: true })).rejects.toThrow();
    await expect(events.confirmEvTicketSale!({ displayId: D, seatId: "loc-letnja-s1-A-4", isGratis: true })).resolves.toMatchObject({ isGratis: true, totalAmount: "0.00" });
  });

  it("prepares one receipt for a sale's tickets, and names why it will not", async () => {
    const { events, settings } = client();
    const a = await events.confirmEvTicketSale!({ displayId: D, seatId: "loc-letnja-s1-B-1", paymentTypeId: "pt-card" });
    const g = await events.confirmEvTicketSale!({ displayId: D, seatId: "loc-letnja-s1-B-2", isGratis: true });
    expect(await events.prepareTicketFiscalization!({ id: a.id, batchTicketIds: [a.id] })).toEqual({ prepared: false, reason: "not-configured" });
    await settings.updateFiscalizationSettings!({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:9" });
    expect(await events.prepareTicketFiscalization!({ id: g.id, batchTicketIds: [g.id] })).toEqual({ prepared: false, reason: "gratis" });
    const p = await events.prepareTicketFiscalization!({ id: a.id, batchTicketIds: [a.id, g.id] });
    expect(p).toMatchObject({ prepared: true, endpoint: "http://127.0.0.1:9", path: "/api/v3/invoices", body: { transactionType: "Sale" } });
    expect(await events.commitTicketFiscalization!({ id: a.id, logId: p.logId, logIds: p.logIds, response: { status: 200, ok: true, body: { invoiceNumber: "N-1" } } })).toEqual({ success: true, invoiceNumber: "N-1" });
    expect(await events.prepareTicketFiscalization!({ id: a.id, batchTicketIds: [a.id] })).toEqual({ prepared: false, reason: "duplicate" });
  });

  it("admits once, then answers already_admitted with the first time; a code needs confirmation", async () => {
    const { events } = client();
    const t = await events.confirmEvTicketSale!({ displayId: D, seatId: S5, paymentTypeId: "pt-cash" });
    expect(await events.checkInTicket!({ displayId: "disp-hamlet-1", token: t.admissionToken })).toMatchObject({ status: "wrong_display" });
    const first = await events.checkInTicket!({ displayId: D, token: t.admissionToken, admittedSource: "web_scanner" });
    expect(first).toMatchObject({ status: "admitted", ticketId: t.id, seatRow: "A", seatNumber: "5" });
    const again = await events.checkInTicket!({ displayId: D, token: t.admissionToken });
    expect(again.status).toBe("already_admitted");
    expect(new Date(again.admittedAt).getTime()).toBe(new Date(first.admittedAt).getTime());
    expect(await events.checkInTicket!({ displayId: D, token: "tvk_ticket_short" })).toEqual({ status: "invalid_token" });

    const u = await events.confirmEvTicketSale!({ displayId: D, seatId: S1, paymentTypeId: "pt-cash" });
    const code = ` ${String(u.referenceCode).toLowerCase()} `;
    expect(await events.lookupTicket!({ displayId: D, referenceCode: code })).toMatchObject({ status: "valid" });
    expect(await events.checkInTicket!({ displayId: D, referenceCode: code })).toMatchObject({ status: "confirm_required" });
    expect(await events.checkInTicket!({ displayId: D, referenceCode: code, confirmManual: true, admittedSource: "manual_entry" })).toMatchObject({ status: "admitted" });
    expect(await events.lookupTicket!({ displayId: D, referenceCode: "NOPE" })).toEqual({ status: "not_found" });

    const rows = (await (await fetch(`${bench.origin}/api/sync/checkin-tickets?displayId=${D}&_v=2`, { headers: { authorization: "Bearer test-boxoffice-token" } })).json()) as { rows: any[] };
    expect(rows.rows.find((r) => r.id === u.id)).toMatchObject({ admission_lookup_hash: lookupHash(u.admissionToken), display_id: D });
  });
});

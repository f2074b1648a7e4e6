// Sold tickets of the ticketing organisation: the paged list with its sort keys, one ticket and its
// history, the holder edit, voiding, the refund receipt a till posts to its own device (prepared
// here, committed with the device's answer), the ticket statuses, the payment types, the sales
// report with its daily chart, and the ticket print settings.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row, Store } from "../state";

type Groups = NonNullable<(typeof contract)["_types"]>;

const TICKETS = "event-tickets";
const HISTORY = "event-ticket-history";
const REFUNDS = "event-ticket-refunds";
const PRINT_SETTINGS = "event-ticket-print-settings";
const DISPLAYS = "event-displays";
const SETTINGS = "fiscalizationSettings";

export const TICKETS_ORGANISATION = "org-tickets";

export const TICKET_STATUSES = [
  { id: "st-reserved", code: "reserved", label: "Reserved" },
  { id: "st-sold", code: "sold", label: "Sold" },
  { id: "st-voided", code: "voided", label: "Voided" },
  { id: "st-cancelled", code: "cancelled", label: "Cancelled" },
] as const;

export const PAYMENT_TYPES = [
  { id: "pt-cash", name: "Gotovina", sortOrder: 1, fiscalPaymentType: 1 },
  { id: "pt-card", name: "Kartica", sortOrder: 2, fiscalPaymentType: 2 },
] as const;

const SELLERS: Record<string, string> = { "user-tickets": "Tijana Karta", "user-seller": "Sava Prodavac" };

type Ticket = Row & {
  displayId: string;
  eventId: string;
  seatId: string;
  seat_id: string;
  statusCode: string;
  createdAt: string;
  issuedAt: string | null;
  // Whether the sale was fiscalized, so that its void needs a refund receipt.
  fiscalized: boolean;
};

function tickets(store: Store): Map<string, Ticket> {
  return store.collection<Ticket>(TICKETS);
}

function statusOf(code: string) {
  return TICKET_STATUSES.find((s) => s.code === code) ?? TICKET_STATUSES[1];
}

function ticketOut(t: Ticket) {
  const { eventId: _e, seat_id: _s, fiscalized: _f, ...rest } = t;
  return rest as unknown as Record<string, unknown> & { id: string };
}

function found(ctx: HandlerContext, id: string): Ticket {
  return tickets(ctx.store).get(id) ?? ctx.fail("NOT_FOUND");
}

function addHistory(ctx: HandlerContext, ticketId: string, actionType: string, payload: Record<string, unknown> | null): void {
  const id = ctx.store.newId("th");
  ctx.store.collection(HISTORY).set(id, { id, ticketId, actionType, changedByUserId: ctx.user?.id ?? "system", payload, createdAt: ctx.clock.now().toISOString() });
}

const paymentName = (id: unknown) => PAYMENT_TYPES.find((p) => p.id === id)?.name ?? null;

function searchText(t: Ticket): string {
  return [t.snapshotSectionTitle, t.seatRow, t.seatNumber, `${t.seatRow}/${t.seatNumber}`, t.contactName, t.contactEmail, t.contactPhone, paymentName(t.paymentTypeId), t.statusLabel, t.referenceCode]
    .filter((v) => typeof v === "string")
    .join(" ")
    .toLowerCase();
}

const SORT_KEYS: Record<string, (t: Ticket) => string | number> = {
  seat: (t) => `${t.snapshotSectionTitle ?? ""} ${String(t.seatRow).padStart(4, "0")} ${String(t.seatNumber).padStart(4, "0")}`,
  customer: (t) => String(t.contactName ?? "").toLowerCase(),
  payment: (t) => paymentName(t.paymentTypeId) ?? "",
  totalAmount: (t) => Number(t.totalAmount),
  statusLabel: (t) => String(t.statusLabel),
  createdAt: (t) => t.createdAt,
};

// "YYYY-MM-DD" or "YYYY-MM-DD HH:mm" read as the organisation's wall clock (the double keeps UTC).
function wallClock(text: string | undefined, endOfDay: boolean): number | null {
  if (!text) {
    return null;
  }
  const m = /^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}))?/.exec(text.trim());
  if (!m) {
    return null;
  }
  const time = m[2] ?? (endOfDay ? "23:59" : "00:00");
  return Date.parse(`${m[1]}T${time}:${endOfDay ? "59.999" : "00.000"}Z`);
}

interface ReportFilter {
  eventId?: string | undefined;
  displayIds?: string[] | undefined;
  statusCodes?: string[] | undefined;
  soldByUserId?: string | undefined;
}

function reportTickets(store: Store, from: number | null, to: number | null, f: ReportFilter): Ticket[] {
  return [...tickets(store).values()]
    .filter((t) => {
      const at = Date.parse(t.issuedAt ?? t.createdAt);
      return (from === null || at >= from) && (to === null || at <= to);
    })
    .filter((t) => !f.eventId || t.eventId === f.eventId)
    .filter((t) => !f.displayIds || f.displayIds.length === 0 || f.displayIds.includes(t.displayId))
    .filter((t) => !f.statusCodes || f.statusCodes.length === 0 || f.statusCodes.includes(t.statusCode))
    .filter((t) => !f.soldByUserId || t.soldByUserId === f.soldByUserId)
    .sort((a, b) => String(a.issuedAt).localeCompare(String(b.issuedAt)));
}

const money = (n: number) => n.toFixed(2);

export const ticketHandlers: Handlers<Groups> = {
  events: {
    listEvTicketStatuses: () => TICKET_STATUSES.map((s) => ({ ...s })),
    listEvPaymentTypes: () => PAYMENT_TYPES.map((p) => ({ ...p, createdAt: "2026-01-15T09:00:00.000Z", updatedAt: "2026-01-15T09:00:00.000Z" })) as never,
    listEvTickets: (input, ctx) => {
      const q = input ?? {};
      const needle = (q.search ?? "").trim().toLowerCase();
      const key = SORT_KEYS[q.sortBy ?? "createdAt"] ?? SORT_KEYS.createdAt!;
      const dir = q.sortBy ? (q.sortOrder === "desc" ? -1 : 1) : -1;
      const matching = [...tickets(ctx.store).values()]
        .filter((t) => (q.displayId ? t.displayId === q.displayId : true) && (q.eventId ? t.eventId === q.eventId : true))
        .filter((t) => !q.statusCode || t.statusCode === q.statusCode)
        .filter((t) => needle === "" || searchText(t).includes(needle))
        .sort((a, b) => {
          const x = key(a);
          const y = key(b);
          return (x < y ? -1 : x > y ? 1 : 0) * dir || a.id.localeCompare(b.id);
        });
      const pageSize = Number(q.pageSize ?? 10);
      const last = Math.max(1, Math.ceil(matching.length / pageSize));
      // A page past the end answers the last page, as the service does.
      const page = Math.min(Math.max(1, Number(q.page ?? 1)), last);
      return { data: matching.slice((page - 1) * pageSize, page * pageSize).map(ticketOut) as never, total: matching.length, page, pageSize };
    },
    getEvTicket: (input, ctx) => ticketOut(found(ctx, input.id)) as never,
    listEvTicketHistory: (input, ctx) => {
      found(ctx, input.id);
      return [...ctx.store.collection(HISTORY).values()].filter((h) => h.ticketId === input.id).sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt))) as never;
    },
    updateEvTicketContact: (input, ctx) => {
      const t = found(ctx, input.id);
      if (t.statusCode !== "sold") {
        return ctx.refuse("Only a sold ticket's holder can be changed.", 409);
      }
      const next = { ...t, contactName: input.contactName ?? null, contactEmail: input.contactEmail ?? null, contactPhone: input.contactPhone ?? null, updatedAt: ctx.clock.now().toISOString() };
      tickets(ctx.store).set(t.id, next);
      addHistory(ctx, t.id, "holder_updated", { contactName: next.contactName, contactEmail: next.contactEmail, contactPhone: next.contactPhone });
      return ticketOut(next) as never;
    },
    prepareTicketRefundFiscalization: (input, ctx) => {
      const t = found(ctx, input.id);
      const settings = ctx.store.collection(SETTINGS).get(ctx.organisation?.id ?? "none") as { apiEndpoint?: string | null; sdcType?: string } | undefined;
      if (!settings?.apiEndpoint) {
        return { prepared: false, reason: "not-configured" };
      }
      if (t.isGratis === true) {
        return { prepared: false, reason: "gratis" };
      }
      if (!t.fiscalized) {
        return { prepared: false, reason: "not-fiscalized" };
      }
      if ([...ctx.store.collection(REFUNDS).values()].some((r) => r.ticketId === t.id && r.committed === true)) {
        return { prepared: false, reason: "duplicate" };
      }
      if (!input.buyerId) {
        return { prepared: false, reason: "buyer-required" };
      }
      const logId = ctx.store.newId("tr").replace(/-/g, "");
      const amount = Number(t.totalAmount);
      const body = {
        invoiceType: "Normal",
        transactionType: "Refund",
        buyerId: input.buyerId,
        referentDocumentNumber: `REF-${t.id}`,
        referentDocumentDT: t.issuedAt,
        payment: [{ amount, paymentType: "Cash" }],
        items: [{ name: `${String(t.snapshotEventName)} ${t.seatRow}/${t.seatNumber}`, quantity: 1, unitPrice: amount, labels: ["\u0402"], totalAmount: amount }],
      };
      ctx.store.collection(REFUNDS).set(logId, { id: logId, ticketId: t.id, buyerId: input.buyerId, committed: false });
      return { prepared: true, endpoint: settings.apiEndpoint, path: "/api/v3/invoices", body, logId, refundOf: t.id };
    },
    commitTicketFiscalization: (input, ctx) => {
      const refund = ctx.store.collection(REFUNDS).get(input.logId) ?? ctx.fail("NOT_FOUND");
      if (input.error || !input.response?.ok) {
        refund.failed = true;
        const body = input.response?.body as { message?: string } | undefined;
        return { success: false, errorMessage: input.error?.message ?? body?.message ?? `The fiscal device answered ${input.response?.status ?? "nothing"}` };
      }
      refund.committed = true;
      const number = (input.response.body as { invoiceNumber?: string } | undefined)?.invoiceNumber;
      addHistory(ctx, input.id, "refund_fiscalized", { invoiceNumber: number ?? null });
      return { success: true, ...(number ? { invoiceNumber: number } : {}) };
    },
    voidEvTicket: (input, ctx) => {
      const t = found(ctx, input.id);
      if (t.statusCode !== "sold") {
        return ctx.refuse("Only a sold ticket can be voided.", 409);
      }
      const status = statusOf("voided");
      const next = { ...t, statusId: status.id, statusCode: status.code, statusLabel: status.label, updatedAt: ctx.clock.now().toISOString() };
      tickets(ctx.store).set(t.id, next);
      addHistory(ctx, t.id, "voided", null);
      return ticketOut(next) as never;
    },
    getEventTicketReportChart: (input, ctx) => {
      const list = reportTickets(ctx.store, wallClock(input.dateFrom, false), wallClock(input.dateTo, true), input);
      const days = new Map<string, { total: number; count: number }>();
      for (const t of list) {
        const day = String(t.issuedAt ?? t.createdAt).slice(0, 10);
        const d = days.get(day) ?? { total: 0, count: 0 };
        d.total += Number(t.totalAmount);
        d.count += 1;
        days.set(day, d);
      }
      return { series: [...days.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([date, d]) => ({ date, total: Math.round(d.total * 100) / 100, count: d.count })) };
    },
    getEventTicketReport: (input, ctx) => {
      const list = reportTickets(ctx.store, wallClock(input.from, false), wallClock(input.to, true), input);
      const groups = new Map<string, Ticket[]>();
      for (const t of list) {
        const name = paymentName(t.paymentTypeId) ?? "—";
        groups.set(name, [...(groups.get(name) ?? []), t]);
      }
      const summaryByPayment = [...groups.entries()]
        .map(([paymentTypeName, own]) => {
          const breakdown = new Map<string, { quantity: number; unitPrice: string; total: number }>();
          for (const t of own) {
            const k = `${t.quantity}|${t.unitPrice}`;
            const b = breakdown.get(k) ?? { quantity: 0, unitPrice: String(t.unitPrice), total: 0 };
            b.quantity += Number(t.quantity);
            b.total += Number(t.totalAmount);
            breakdown.set(k, b);
          }
          return {
            paymentTypeName,
            count: own.length,
            total: money(own.reduce((s, t) => s + Number(t.totalAmount), 0)),
            breakdown: [...breakdown.values()].map((b) => ({ quantity: b.quantity, unitPrice: b.unitPrice, total: money(b.total) })),
          };
        })
        .sort((a, b) => Number(b.total) - Number(a.total));
      const from = (input.from ?? "").slice(0, 10);
      const to = (input.to ?? "").slice(0, 10);
      return {
        periodLabel: from || to ? `${from} \u2013 ${to}` : "",
        totals: { ticketCount: list.length, grandTotal: money(list.reduce((s, t) => s + Number(t.totalAmount), 0)), currency: "RSD" },
        summaryByPayment,
        rows: list.map((t) => ({
          id: t.id,
          contactName: (t.contactName as string | null) ?? null,
          unitPrice: String(t.unitPrice),
          totalAmount: String(t.totalAmount),
          currency: String(t.currency),
          snapshotEventName: String(t.snapshotEventName),
          snapshotDisplayStartTime: String(t.snapshotDisplayStartTime),
          snapshotSectionTitle: (t.snapshotSectionTitle as string | null) ?? null,
          seatRow: String(t.seatRow),
          seatNumber: String(t.seatNumber),
          paymentTypeName: paymentName(t.paymentTypeId),
          statusLabel: String(t.statusLabel),
          statusCode: t.statusCode,
          soldByUserName: SELLERS[String(t.soldByUserId)] ?? null,
          issuedAt: t.issuedAt,
        })),
      } as never;
    },
  },
  settings: {
    getEvTicketPrintSettings: (_input, ctx) => {
      const stored = ctx.store.collection(PRINT_SETTINGS).get("settings");
      if (!stored) {
        return { version: 1, printerProfile: null, ticketTemplate: null, seatingNoteText: "Mesta nisu numerisana." };
      }
      const { id: _id, ...settings } = stored;
      return settings as never;
    },
    updateEvTicketPrintSettings: (input, ctx) => {
      ctx.store.collection(PRINT_SETTINGS).set("settings", { ...(input as object), id: "settings" } as Row);
      return input as never;
    },
  },
};

// The ticketing organisation's sales: Hamlet's first performance in March 2026, most sold, a few
// voided, the first two the browser tests void (one fiscalized, one not).
export function seedTicketRows(store: Store): void {
  const display = store.collection(DISPLAYS).get("disp-hamlet-1");
  const start = String(display?.start_time ?? "2027-03-05T18:30:00.000Z");
  const seats = [...store.collection("event-seats").values()].filter((s) => s.location_id === "loc-velika");
  const sections = store.collection("event-sections");
  const names = ["Ana Petrović", "Marko Jovanović", null, "Jelena Nikolić", "Stefan Ilić", "Milica Đorđević", null, "Nikola Pavlović"];
  const count = Math.min(120, seats.length);
  for (let i = 0; i < count; i++) {
    const seat = seats[i]!;
    const id = i === 0 ? "tk-refund" : i === 1 ? "tk-plain" : `tk-${String(i + 1).padStart(3, "0")}`;
    const voided = i >= 2 && i % 17 === 0;
    const status = statusOf(voided ? "voided" : "sold");
    const day = 1 + (i % 28);
    const at = `2026-03-${String(day).padStart(2, "0")}T${String(9 + (i % 10)).padStart(2, "0")}:${String((i * 7) % 60).padStart(2, "0")}:00.000Z`;
    const unit = i % 3 === 0 ? 2000 : 1500;
    const discount = i % 11 === 5 ? 10 : 0;
    const total = unit * (1 - discount / 100);
    const name = names[i % names.length] ?? null;
    const ticket: Ticket = {
      id,
      displayId: "disp-hamlet-1",
      eventId: "ev-hamlet",
      seatId: String(seat.id),
      seat_id: String(seat.id),
      sectionId: String(seat.section_id),
      seatRow: String(seat.seat_row),
      seatNumber: String(seat.seat_number),
      soldByUserId: i % 4 === 0 ? "user-seller" : "user-tickets",
      customerId: i % 9 === 0 ? `cust-${i}` : null,
      contactName: name,
      contactEmail: name ? `${name.split(" ")[0]!.toLowerCase().replace("đ", "dj")}@example.rs` : null,
      contactPhone: name && i % 2 === 0 ? `+38160${String(1000000 + i)}` : null,
      paymentTypeId: i % 2 === 0 ? "pt-cash" : "pt-card",
      statusId: status.id,
      statusCode: status.code,
      statusLabel: status.label,
      unitPrice: money(unit),
      quantity: 1,
      discountAmount: "0.00",
      discountPercent: money(discount),
      discountCode: discount > 0 ? "PROLECE" : null,
      discountSource: discount > 0 ? "promo" : "none",
      isGratis: false,
      discountId: null,
      discountSnapshot: null,
      totalAmount: money(total),
      currency: "RSD",
      snapshotEventName: "Hamlet",
      snapshotDisplayStartTime: start,
      snapshotLocationName: "Velika scena",
      snapshotSectionTitle: (sections.get(String(seat.section_id))?.title as string | undefined) ?? null,
      snapshotPresentation: null,
      referenceCode: `SCR-2603${String(day).padStart(2, "0")}-${String(i + 1).padStart(4, "0")}`,
      issuedAt: at,
      admittedAt: null,
      admittedSource: null,
      admittedDevice: null,
      admissionToken: `tvk_ticket_${String(i + 1).padStart(4, "0")}ABCDEFGHJKLMNP`,
      createdAt: at,
      updatedAt: at,
      fiscalized: i !== 1,
    };
    tickets(store).set(id, ticket);
    store.collection(HISTORY).set(`th-seed-${i}`, { id: `th-seed-${i}`, ticketId: id, actionType: "sold", changedByUserId: ticket.soldByUserId, payload: null, createdAt: at });
  }
}

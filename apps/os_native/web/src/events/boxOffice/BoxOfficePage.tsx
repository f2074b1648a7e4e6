// "/events/displays/$displayId/sell": the box office of one performance. Seats are held for a customer
// or sold at once; a sale confirms seat after seat in sale order, prints each ticket before the next,
// keeps failed prints in a queue, and then fiscalizes every ticket sold on one receipt.
import "../events.css";
import "./boxOffice.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useParams } from "@tanstack/react-router";
import { Dialog } from "radix-ui";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf } from "../../banking/refresh";
import { SideSheet } from "../../blocks/CrudPageLayout";
import { EmptyState, PageWithBreadcrumb } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import type { EvTicket } from "../../contract/events.tickets";
import { sdcTransport } from "../../fiscal/route";
import { fiscalApi } from "../../fiscal/services";
import { currentLocale } from "../../i18n/locale";
import { useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog } from "../../settings/SaveBar";
import { fullDateTime } from "../data";
import { DisplayStatusPill } from "../parts";
import { DEFAULT_SEAT_MAP_CONFIG, SEAT_STATES, type Availability } from "../seatMap/geometry";
import { LegendSwatch, SeatMapViewer } from "../seatMap/SeatMapViewer";
import { useWindowHeight } from "../seatMap/useWindowHeight";
import { ticketPrinter } from "../tickets/printerService";
import { TicketSheet } from "../tickets/TicketDetail";
import type { TicketPrinter } from "../tickets/ticketPrinter";
import { TicketsTable } from "../tickets/TicketsTable";
import { hasMapLayout } from "../venueMap";
import { fiscalizeSale, type SaleFiscalDeps } from "./saleFiscal";
import {
  confirmInput,
  displayEnd,
  holdPresets,
  holdUntilIso,
  initialHoldUntil,
  localDateTimeValue,
  localHoldsFrom,
  money2,
  pickupHolder,
  pruneLocalHolds,
  saleRefusal,
  saleSeats,
  saleTotals,
  seatClick,
  seatLabel,
  spreadFixedDiscount,
  type CurrentSale,
  type DiscountMode,
  type Holder,
  type LocalHold,
  type SaleSeat,
} from "./saleRules";

const DEFAULT_CANVAS = { width: 900, height: 600 };
const GRID_REFRESH_MS = 30_000;
const BLANK: Holder = { name: "", email: "", phone: "" };

// min(65 % of the window height, 640 px), at least 320 px.
export function saleMapHeight(windowHeight: number): number {
  return Math.max(320, Math.min(windowHeight * 0.65, 640));
}

const saleFiscalDeps: SaleFiscalDeps = {
  prepare: (input) => api.events.prepareTicketFiscalization(input),
  commit: (input) => api.events.commitTicketFiscalization(input),
  transport: sdcTransport,
  savedEndpoint: async () => (await fiscalApi.getSettings()).apiEndpoint,
  locale: currentLocale,
};

interface FailedPrint {
  ticket: EvTicket;
  message: string;
}

export default function BoxOfficePage() {
  return <BoxOffice />;
}

export function BoxOffice(props: { printer?: TicketPrinter }) {
  const t = useTranslations("events");
  const { displayId } = useParams({ strict: false }) as { displayId: string };
  const client = useQueryClient();
  const printer = props.printer ?? ticketPrinter();
  const windowHeight = useWindowHeight();

  const display = useQuery({ queryKey: queryKey("events.getEvDisplay", { id: displayId }), queryFn: () => api.events.getEvDisplay({ id: displayId }), retry: false });
  const d = display.data;
  const event = useQuery({ queryKey: queryKey("events.getEvent", { id: d?.eventId ?? "" }), queryFn: () => api.events.getEvent({ id: d!.eventId }), enabled: !!d, retry: false });
  const location = useQuery({ queryKey: queryKey("events.getEvLocation", { id: d?.locationId ?? "" }), queryFn: () => api.events.getEvLocation({ id: d!.locationId }), enabled: !!d });
  const sections = useQuery({ queryKey: queryKey("events.listEvSections", { locationId: d?.locationId ?? "" }), queryFn: () => api.events.listEvSections({ locationId: d!.locationId }), enabled: !!d });
  const seats = useQuery({ queryKey: queryKey("events.listEvSeats", { locationId: d?.locationId ?? "" }), queryFn: () => api.events.listEvSeats({ locationId: d!.locationId }), enabled: !!d });
  const config = useQuery({ queryKey: queryKey("settings.getEvSeatMapConfig", {}), queryFn: () => api.settings.getEvSeatMapConfig({}), retry: false });
  const paymentTypes = useQuery({ queryKey: queryKey("events.listEvPaymentTypes", {}), queryFn: () => api.events.listEvPaymentTypes({}) });
  const gridQuery = useQuery({
    queryKey: queryKey("events.getEvDisplayAvailabilityGrid", { displayId }),
    queryFn: () => api.events.getEvDisplayAvailabilityGrid({ displayId }),
    refetchInterval: GRID_REFRESH_MS,
    enabled: !!d,
  });
  const grid = useMemo(() => gridQuery.data ?? [], [gridQuery.data]);

  const [tab, setTab] = useState<"map" | "tickets">("map");
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [localHolds, setLocalHolds] = useState<Map<string, LocalHold>>(new Map());
  const [sale, setSale] = useState<CurrentSale>(null);
  const [lastPickup, setLastPickup] = useState<string | null>(null);
  const [saleOpen, setSaleOpen] = useState(false);
  const [excluded, setExcluded] = useState<Set<string>>(new Set());
  const [holder, setHolder] = useState<Holder>(BLANK);
  const [gratis, setGratis] = useState(false);
  const [paymentTypeId, setPaymentTypeId] = useState("");
  const [mode, setMode] = useState<DiscountMode>("none");
  const [promo, setPromo] = useState("");
  const [fixed, setFixed] = useState("");
  const [percent, setPercent] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [holdOpen, setHoldOpen] = useState(false);
  const [releaseOpen, setReleaseOpen] = useState(false);
  const [ticketId, setTicketId] = useState<string | null>(null);
  const [failedPrints, setFailedPrints] = useState<FailedPrint[]>([]);

  useEffect(() => {
    if (gridQuery.data) setLocalHolds((holds) => pruneLocalHolds(holds, gridQuery.data, Date.now()));
  }, [gridQuery.data]);

  const titles = useMemo(() => new Map((sections.data ?? []).map((s) => [s.id, s.title])), [sections.data]);
  const now = Date.now();
  const seatsOfSale = useMemo(() => saleSeats(sale, grid, localHolds, titles, now), [sale, grid, localHolds, titles, now]);
  const included = seatsOfSale.filter((s) => !excluded.has(s.row.seatId));
  const prices = included.map((s) => Number(s.row.effectivePrice) || 0);
  const totals = saleTotals(prices, mode, fixed, percent, gratis);
  const sep = t("map.seatSeparator");
  const invalidateAll = () => void client.invalidateQueries();

  if (display.isPending) return <p className="muted">{t("boxOffice.loading")}</p>;
  if (!d) {
    return (
      <EmptyState
        title={t("boxOffice.notFound")}
        actions={
          <Link to={"/events" as never} className="btn">
            {t("boxOffice.backToEvents")}
          </Link>
        }
      />
    );
  }

  const availability = new Map<string, Availability>(
    grid.map((r) => [
      r.seatId,
      {
        availability: r.availability,
        heldByMe: r.heldByMe || (localHolds.has(r.seatId) && r.availability !== "sold"),
        reservationHolderName: r.reservationHolderName,
        reservationHolderEmail: r.reservationHolderEmail,
        reservationHolderPhone: r.reservationHolderPhone,
        ticketContactName: r.ticketContactName,
        ticketContactEmail: r.ticketContactEmail,
        ticketContactPhone: r.ticketContactPhone,
        ticketId: r.ticketId,
        effectivePrice: r.effectivePrice,
        currency: r.currency,
        zoneName: r.zoneName,
      },
    ]),
  );
  const myHoldLines = [...new Set([...grid.filter((r) => r.heldByMe && r.reservationId && r.holdLineId).map((r) => r.holdLineId!), ...[...localHolds.values()].map((h) => h.holdLineId)])];

  const openSale = (next: CurrentSale, prefill: Holder) => {
    setSale(next);
    setHolder(prefill);
    setError(null);
    setExcluded(new Set());
    setSaleOpen(true);
  };
  const openPickup = (reservationId: string) => {
    setLastPickup(reservationId);
    openSale({ kind: "pickup", reservationId }, pickupHolder(reservationId, grid, Date.now()));
  };
  const closeSale = () => {
    setSaleOpen(false);
    setError(null);
    setGratis(false);
    setSale(null);
  };
  const onSeatClick = (seatId: string) => {
    const action = seatClick(
      grid.find((r) => r.seatId === seatId),
      localHolds,
      Date.now(),
    );
    if (action.kind === "toggle") {
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(seatId)) next.delete(seatId);
        else next.add(seatId);
        return next;
      });
    } else if (action.kind === "pickup") openPickup(action.reservationId);
    else if (action.kind === "ticket") setTicketId(action.ticketId);
  };
  const release = (holdLineId: string) =>
    api.events.releaseEvSeatReservation({ id: holdLineId }).then(invalidateAll, (e: unknown) => toast.error(messageOf(e)));
  const releaseAll = () => {
    for (const id of myHoldLines) void release(id);
    setLocalHolds(new Map());
    setSale(null);
    setLastPickup(null);
    setSaleOpen(false);
    setReleaseOpen(false);
  };
  const removeSeat = (seat: SaleSeat) => {
    if (seat.holdLineId) {
      void release(seat.holdLineId);
      setLocalHolds((h) => {
        const next = new Map(h);
        next.delete(seat.row.seatId);
        return next;
      });
      return;
    }
    setSale((s) => (s?.kind === "immediate" ? { kind: "immediate", seatIds: s.seatIds.filter((id) => id !== seat.row.seatId) } : s));
    setSelection((s) => {
      const next = new Set(s);
      next.delete(seat.row.seatId);
      return next;
    });
  };

  const confirm = async () => {
    const refusal = saleRefusal({ gratis, paymentTypeId }, included.length);
    if (refusal) {
      setError(t(refusal === "needPayment" ? "boxOffice.needPayment" : "boxOffice.noSeats"));
      return;
    }
    setWorking(true);
    const choice = { gratis, paymentTypeId, mode, promoCode: promo, fixed, percent, holder };
    const shares = mode === "fixed" ? spreadFixedDiscount(included.map((s) => ({ seatId: s.row.seatId, price: Number(s.row.effectivePrice) || 0 })), totals.fixed) : new Map<string, string>();
    const sold: EvTicket[] = [];
    let stopped = false;
    for (const seat of included) {
      let ticket: EvTicket;
      try {
        ticket = await api.events.confirmEvTicketSale(confirmInput(displayId, seat, choice, shares));
      } catch (e) {
        setError(messageOf(e));
        stopped = true;
        break;
      }
      sold.push(ticket);
      setError(null);
      setLocalHolds((h) => {
        const next = new Map(h);
        next.delete(seat.row.seatId);
        return next;
      });
      invalidateAll();
      const printed = await printer.printTicket(ticket);
      if (!printed.ok) setFailedPrints((q) => [...q, { ticket, message: printed.message }]);
    }
    if (!stopped) {
      const wasImmediate = sale?.kind === "immediate";
      closeSale();
      if (wasImmediate) setSelection(new Set());
    }
    const warning = await fiscalizeSale(
      sold.map((s) => s.id),
      saleFiscalDeps,
    );
    if (warning !== null) toast.warning(t("boxOffice.fiscalFailed", { message: warning }));
    if (sold.length > 0) invalidateAll();
    setWorking(false);
  };

  const mapSections = sections.data ?? [];
  const cfg = config.data ?? DEFAULT_SEAT_MAP_CONFIG;
  const legend: Record<(typeof SEAT_STATES)[number], string> = { available: t("boxOffice.legend.free"), reserved: t("boxOffice.legend.reserved"), reservedByMe: t("boxOffice.legend.mine"), sold: t("boxOffice.legend.sold") };
  const inSale = new Set(seatsOfSale.map((s) => s.row.seatId));

  let mapBody: ReactNode = <p className="muted">{t("boxOffice.loading")}</p>;
  if (sections.data && seats.data && location.data) {
    mapBody = hasMapLayout(mapSections) ? (
      <>
        <div className="box-office-map" style={{ height: saleMapHeight(windowHeight) }} data-sale-map="">
          <SeatMapViewer
            canvasWidth={location.data.mapCanvas?.width ?? DEFAULT_CANVAS.width}
            canvasHeight={location.data.mapCanvas?.height ?? DEFAULT_CANVAS.height}
            sections={mapSections}
            seats={seats.data}
            config={cfg}
            availability={availability}
            selected={selection}
            inSale={saleOpen ? inSale : new Set()}
            allowStaffSelectReservedForSale
            onSeatClick={onSeatClick}
          />
        </div>
        <div className="box-office-legend" data-sale-legend="">
          {SEAT_STATES.map((s) => (
            <span key={s}>
              <LegendSwatch shape={cfg.shapes[s]} colour={cfg[s]} /> {legend[s]}
            </span>
          ))}
        </div>
        <p className="muted">{t("boxOffice.mapHint")}</p>
      </>
    ) : (
      <EmptyState title={t("boxOffice.noMap")} />
    );
  }

  const pickupHolds = seatsOfSale.some((s) => s.holdLineId);
  const failed = failedPrints[0];
  return (
    <PageWithBreadcrumb
      breadcrumb={
        <>
          {event.data ? <Link to={`/events/${event.data.id}` as never}>{event.data.name}</Link> : <Link to={"/events" as never}>{t("boxOffice.events")}</Link>}
          {" › "}
          {t("boxOffice.title")}
        </>
      }
      title={
        <span className="box-office-title">
          {t("boxOffice.title")} <DisplayStatusPill status={d.status} />
        </span>
      }
      description={fullDateTime(new Date(d.startTime))}
      actions={
        <>
          <Link to={`/events/displays/${displayId}/check-in` as never} className="btn">
            {t("boxOffice.checkIn")}
          </Link>
          <button type="button" className="btn" disabled={myHoldLines.length === 0} onClick={() => setReleaseOpen(true)} data-release-all="">
            {t("boxOffice.releaseAll")}
          </button>
          <button type="button" className="btn" disabled={selection.size === 0} onClick={() => setHoldOpen(true)} data-hold="">
            {t("boxOffice.hold", { count: selection.size })}
          </button>
          <button
            type="button"
            className="btn"
            disabled={!lastPickup}
            title={lastPickup ? undefined : t("boxOffice.sellReservedHint")}
            onClick={() => lastPickup && openPickup(lastPickup)}
            data-sell-reserved=""
          >
            {t("boxOffice.sellReserved")}
          </button>
          <button type="button" className="btn primary" disabled={selection.size === 0} onClick={() => openSale({ kind: "immediate", seatIds: [...selection] }, BLANK)} data-sell-now="">
            {t("boxOffice.sellNow", { count: selection.size })}
          </button>
        </>
      }
    >
      {localHolds.size > 0 ? (
        <p className="box-office-syncing" role="status" data-holds-syncing="">
          {t("boxOffice.syncing")}
        </p>
      ) : null}
      <div className="box-office-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "map"} className={tab === "map" ? "btn primary" : "btn"} onClick={() => setTab("map")}>
          {t("boxOffice.tabMap")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "tickets"} className={tab === "tickets" ? "btn primary" : "btn"} onClick={() => setTab("tickets")}>
          {t("boxOffice.tabTickets")}
        </button>
      </div>
      {tab === "map" ? mapBody : <TicketsTable scope={{ displayId }} />}

      <HoldSheet
        open={holdOpen}
        displayId={displayId}
        seatIds={[...selection]}
        start={Date.parse(String(d.startTime))}
        end={displayEnd(d.startTime, (d.presentation as { durationMinutes?: number } | null)?.durationMinutes)}
        onClose={() => setHoldOpen(false)}
        onHeld={(answer) => {
          setLocalHolds((h) => new Map([...h, ...localHoldsFrom(answer)]));
          setSelection(new Set());
          setHoldOpen(false);
          invalidateAll();
        }}
      />

      <SideSheet open={saleOpen} onOpenChange={(open) => !open && closeSale()} title={t("boxOffice.saleTitle")} description={t(sale?.kind === "pickup" ? "boxOffice.salePickup" : "boxOffice.saleImmediate")} marker="data-sale-sheet" style={{ width: "min(520px, 100vw)" }}>
        {saleOpen ? (
          <div className="sheet-form">
            <div className="sheet-body">
              <h3>{t("boxOffice.customerSeats")}</h3>
              <ul className="box-office-seats" data-sale-seats="">
                {seatsOfSale.map((s) => {
                  const off = excluded.has(s.row.seatId);
                  const label = seatLabel(s.sectionTitle, s.row.seatRow, s.row.seatNumber, sep);
                  return (
                    <li key={s.row.seatId} data-sale-seat={s.row.seatId}>
                      <label style={off ? { textDecoration: "line-through" } : undefined}>
                        <input
                          type="checkbox"
                          checked={!off}
                          onChange={() =>
                            setExcluded((x) => {
                              const next = new Set(x);
                              if (next.has(s.row.seatId)) next.delete(s.row.seatId);
                              else next.add(s.row.seatId);
                              return next;
                            })
                          }
                        />{" "}
                        {label} · {s.row.effectivePrice}
                      </label>
                      <button type="button" className="btn small" aria-label={t(s.holdLineId ? "boxOffice.cancelSeat" : "boxOffice.removeSeat")} onClick={() => removeSeat(s)}>
                        ×
                      </button>
                    </li>
                  );
                })}
              </ul>
              {error ? (
                <p className="field-error" role="alert" data-sale-error="">
                  {error}
                </p>
              ) : null}
              <fieldset className="box-office-holder">
                <legend>{t("boxOffice.holderTitle")}</legend>
                {(["name", "email", "phone"] as const).map((k) => (
                  <div className="field" key={k}>
                    <label htmlFor={`sale-${k}`}>{t(`boxOffice.holder.${k}`)}</label>
                    <input id={`sale-${k}`} type={k === "email" ? "email" : k === "phone" ? "tel" : "text"} value={holder[k]} onChange={(e) => setHolder((h) => ({ ...h, [k]: e.target.value }))} />
                  </div>
                ))}
                <p className="muted">{t("boxOffice.holderHint")}</p>
              </fieldset>
              <label className="box-office-gratis">
                <input type="checkbox" checked={gratis} onChange={(e) => setGratis(e.target.checked)} data-gratis="" /> {t("boxOffice.gratis")}
              </label>
              <p className="muted">{t("boxOffice.gratisHint")}</p>
              {!gratis ? (
                <>
                  <div className="field">
                    <label htmlFor="sale-payment">{t("boxOffice.paymentType")}</label>
                    {(paymentTypes.data ?? []).length === 0 && paymentTypes.isSuccess ? (
                      <p className="muted">{t("boxOffice.noPaymentTypes")}</p>
                    ) : (
                      <select id="sale-payment" value={paymentTypeId} onChange={(e) => setPaymentTypeId(e.target.value)}>
                        <option value="">{t("boxOffice.choosePayment")}</option>
                        {(paymentTypes.data ?? []).map((p) => (
                          <option key={p.id} value={p.id}>
                            {p.name}
                          </option>
                        ))}
                      </select>
                    )}
                  </div>
                  <div className="field">
                    <label htmlFor="sale-discount">{t("boxOffice.discount")}</label>
                    <select id="sale-discount" value={mode} onChange={(e) => setMode(e.target.value as DiscountMode)}>
                      {(["none", "promo", "fixed", "percent"] as const).map((m) => (
                        <option key={m} value={m}>
                          {t(`boxOffice.discountMode.${m}`)}
                        </option>
                      ))}
                    </select>
                  </div>
                  {mode === "promo" ? (
                    <div className="field">
                      <label htmlFor="sale-promo">{t("boxOffice.promoCode")}</label>
                      <input id="sale-promo" value={promo} onChange={(e) => setPromo(e.target.value)} />
                    </div>
                  ) : null}
                  {mode === "fixed" ? (
                    <div className="field">
                      <label htmlFor="sale-fixed">{t("boxOffice.fixedAmount")}</label>
                      <input id="sale-fixed" inputMode="decimal" value={fixed} onChange={(e) => setFixed(e.target.value)} />
                    </div>
                  ) : null}
                  {mode === "percent" ? (
                    <div className="field">
                      <label htmlFor="sale-percent">{t("boxOffice.percent")}</label>
                      <input id="sale-percent" inputMode="decimal" value={percent} onChange={(e) => setPercent(e.target.value)} />
                    </div>
                  ) : null}
                </>
              ) : null}
              <dl className="box-office-totals" data-sale-totals="">
                <div>
                  <dt>{t("boxOffice.subtotal")}</dt>
                  <dd>{money2(totals.subtotal)}</dd>
                </div>
                <div>
                  <dt>{t("boxOffice.discountTotal")}</dt>
                  <dd>{money2(totals.discount)}</dd>
                </div>
                <div>
                  <dt>{t("boxOffice.finalTotal")}</dt>
                  <dd data-final-total="">{money2(totals.total)}</dd>
                </div>
              </dl>
              {mode === "promo" && !gratis ? <p className="muted">{t("boxOffice.promoNote")}</p> : null}
            </div>
            <div className="sheet-footer">
              <button type="button" className="btn" onClick={closeSale}>
                {t("boxOffice.close")}
              </button>
              {sale?.kind === "pickup" && pickupHolds ? (
                <button
                  type="button"
                  className="btn danger"
                  onClick={() => {
                    for (const s of seatsOfSale) if (s.holdLineId) void release(s.holdLineId);
                    closeSale();
                  }}
                >
                  {t("boxOffice.cancelReservation")}
                </button>
              ) : null}
              <button type="button" className="btn primary" disabled={included.length === 0 || (!gratis && paymentTypeId === "") || working} onClick={() => void confirm()} data-confirm-sale="">
                {t(sale?.kind === "pickup" ? "boxOffice.sellSelected" : "boxOffice.sellSeats", { count: included.length })}
              </button>
            </div>
          </div>
        ) : null}
      </SideSheet>

      <ConfirmDialog open={releaseOpen} title={t("boxOffice.releaseTitle")} description={t("boxOffice.releaseText")} stay={t("boxOffice.close")} go={t("boxOffice.releaseAll")} onStay={() => setReleaseOpen(false)} onGo={releaseAll} />

      <Dialog.Root open={failed !== undefined} onOpenChange={(open) => !open && setFailedPrints((q) => q.slice(1))}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog" data-failed-print="">
            <Dialog.Title className="dialog-title">{t("boxOffice.printFailedTitle")}</Dialog.Title>
            <Dialog.Description className="dialog-description">
              {failed ? t("boxOffice.printFailedText", { seat: `${failed.ticket.seatRow}/${failed.ticket.seatNumber}`, message: failed.message }) : ""}
            </Dialog.Description>
            {failedPrints.length > 1 ? <p className="muted">{t("boxOffice.morePrints", { count: failedPrints.length - 1 })}</p> : null}
            <div className="dialog-buttons">
              <button type="button" className="btn" onClick={() => setFailedPrints((q) => q.slice(1))}>
                {t("boxOffice.dismiss")}
              </button>
              <button
                type="button"
                className="btn"
                onClick={async () => {
                  if (!failed) return;
                  const r = await printer.printTicketA4(failed.ticket);
                  if (r.ok) setFailedPrints((q) => q.filter((f) => f !== failed));
                  else toast.error(r.message);
                }}
              >
                {t("boxOffice.printA4")}
              </button>
              <button
                type="button"
                className="btn primary"
                onClick={async () => {
                  if (!failed) return;
                  const r = await printer.printTicket(failed.ticket);
                  if (r.ok) {
                    toast.success(t("boxOffice.printSent"));
                    setFailedPrints((q) => q.filter((f) => f !== failed));
                  } else setFailedPrints((q) => q.map((f) => (f === failed ? { ...f, message: r.message } : f)));
                }}
              >
                {t("boxOffice.retry")}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <TicketSheet
        ticketId={ticketId}
        onClose={() => {
          setTicketId(null);
          invalidateAll();
        }}
        printer={printer}
      />
    </PageWithBreadcrumb>
  );
}

function HoldSheet(props: { open: boolean; displayId: string; seatIds: string[]; start: number; end: number; onClose: () => void; onHeld: (answer: { id: string; seatId: string; reservationId: string; reservedUntil: Date | string }[]) => void }) {
  const t = useTranslations("events");
  return (
    <SideSheet open={props.open} onOpenChange={(open) => !open && props.onClose()} title={t("boxOffice.holdTitle")} description="" marker="data-hold-sheet">
      {props.open ? <HoldForm {...props} /> : null}
    </SideSheet>
  );
}

function HoldForm(props: { displayId: string; seatIds: string[]; start: number; end: number; onClose: () => void; onHeld: (answer: { id: string; seatId: string; reservationId: string; reservedUntil: Date | string }[]) => void }) {
  const t = useTranslations("events");
  const [until, setUntil] = useState(() => initialHoldUntil(Date.now(), props.end));
  const [holder, setHolder] = useState<Holder>(BLANK);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const presets = holdPresets(Date.now(), props.start, props.end);
  const submit = async () => {
    const iso = holdUntilIso(until, Date.now());
    if (!iso) {
      setError(t("boxOffice.holdInvalid"));
      return;
    }
    setBusy(true);
    try {
      const trimmed = (key: string, v: string) => (v.trim() === "" ? {} : { [key]: v.trim() });
      const answer = await api.events.reserveEvSeats({
        displayId: props.displayId,
        seatIds: props.seatIds,
        reservedUntil: iso as never,
        ...trimmed("holderName", holder.name),
        ...trimmed("holderEmail", holder.email),
        ...trimmed("holderPhone", holder.phone),
      });
      props.onHeld(answer);
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="sheet-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      data-hold-form=""
    >
      <div className="sheet-body">
        <div className="field">
          <label htmlFor="hold-until">{t("boxOffice.holdUntil")}</label>
          <input id="hold-until" type="datetime-local" value={until} onChange={(e) => setUntil(e.target.value)} />
        </div>
        <div className="box-office-presets">
          {presets.map((p) => (
            <button key={p.key} type="button" className="btn small" disabled={!p.enabled} onClick={() => setUntil(localDateTimeValue(p.at))} data-preset={p.key}>
              {t(`boxOffice.preset.${p.key}`)}
            </button>
          ))}
        </div>
        {(["name", "email", "phone"] as const).map((k) => (
          <div className="field" key={k}>
            <label htmlFor={`hold-${k}`}>{t(`boxOffice.holder.${k}`)}</label>
            <input id={`hold-${k}`} value={holder[k]} onChange={(e) => setHolder((h) => ({ ...h, [k]: e.target.value }))} />
          </div>
        ))}
        {error ? (
          <p className="field-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <div className="sheet-footer">
        <button type="button" className="btn" onClick={props.onClose}>
          {t("boxOffice.close")}
        </button>
        <button type="submit" className="btn primary" disabled={busy} data-hold-submit="">
          {t("boxOffice.holdSubmit", { count: props.seatIds.length })}
        </button>
      </div>
    </form>
  );
}

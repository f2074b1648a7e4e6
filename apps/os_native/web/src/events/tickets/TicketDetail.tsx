// One ticket, as a page or a side sheet: its fields and history, and for a sold ticket printing,
// the A4 PDF, the holder edit and the void (with the buyer sheet when the refund needs a buyer).
import "./tickets.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf } from "../../banking/refresh";
import { SideSheet, SheetFormFooter } from "../../blocks/CrudPageLayout";
import type { EvTicket } from "../../contract/events.tickets";
import { queryKey } from "../../contract/client";
import { codeLabel, useFiscalFormCodes } from "../../fiscal/codeTables";
import { sdcTransport } from "../../fiscal/route";
import { fiscalApi } from "../../fiscal/services";
import { currentLocale } from "../../i18n/locale";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { refreshEvents } from "../data";
import { ticketPrinter } from "./printerService";
import type { TicketPrinter } from "./ticketPrinter";
import { dayMonthYearTime, holderInput, seatText } from "./rules";
import { useTicketStatusLabel } from "./statusLabel";
import { voidTicket, type VoidDeps } from "./voiding";

const voidDeps: VoidDeps = {
  prepare: (input) => api.events.prepareTicketRefundFiscalization(input),
  commit: (input) => api.events.commitTicketFiscalization(input),
  voidTicket: (input) => api.events.voidEvTicket(input),
  transport: sdcTransport,
  savedEndpoint: async () => (await fiscalApi.getSettings()).apiEndpoint,
  locale: currentLocale,
};

export function TicketSheet(props: { ticketId: string | null; onClose: () => void; printer?: TicketPrinter }) {
  const t = useTranslations("events");
  return (
    <SideSheet open={props.ticketId !== null} onOpenChange={(open) => !open && props.onClose()} title={t("ticket.title")} description="" marker="data-ticket-sheet" style={{ width: "min(520px, 100vw)" }}>
      {props.ticketId ? <TicketDetail ticketId={props.ticketId} variant="sheet" onVoided={props.onClose} {...(props.printer ? { printer: props.printer } : {})} /> : null}
    </SideSheet>
  );
}

export function TicketDetail(props: { ticketId: string; variant: "page" | "sheet"; onVoided?: () => void; printer?: TicketPrinter }) {
  const t = useTranslations("events");
  const client = useQueryClient();
  const statusLabel = useTicketStatusLabel();
  const [buyerOpen, setBuyerOpen] = useState(false);
  const [holderOpen, setHolderOpen] = useState(false);
  const ticket = useQuery({ queryKey: queryKey("events.getEvTicket", { id: props.ticketId }), queryFn: () => api.events.getEvTicket({ id: props.ticketId }), retry: false });
  const item = ticket.data;
  const history = useQuery({
    queryKey: queryKey("events.listEvTicketHistory", { id: props.ticketId }),
    queryFn: () => api.events.listEvTicketHistory({ id: props.ticketId }),
    enabled: item !== undefined,
  });
  const display = useQuery({
    queryKey: queryKey("events.getEvDisplay", { id: item?.displayId ?? "" }),
    queryFn: () => api.events.getEvDisplay({ id: item!.displayId }),
    enabled: item !== undefined,
    retry: false,
  });
  const printer = props.printer ?? ticketPrinter();

  const run = useMutation({
    mutationFn: (buyerId: string | null) => voidTicket(props.ticketId, buyerId, voidDeps),
    onSuccess: (outcome) => {
      if (outcome.kind === "buyer-required") {
        setBuyerOpen(true);
        return;
      }
      if (outcome.kind === "refund-failed") {
        toast.error(t("ticket.refundFailed", { message: outcome.message }));
        return;
      }
      setBuyerOpen(false);
      if (outcome.kind === "void-failed") {
        toast.error(outcome.message);
        return;
      }
      void refreshEvents(client);
      toast.success(t("ticket.voided"));
      props.onVoided?.();
    },
    onError: (error) => toast.error(messageOf(error)),
  });

  const print = async () => {
    if (!item) return;
    const result = await printer.printTicket(item);
    if (result.ok) toast.success(t("ticket.printed"));
    else toast.error(t("ticket.printFailed", { message: result.message }));
  };
  const printA4 = async () => {
    if (!item) return;
    const result = await printer.printTicketA4(item);
    if (!result.ok) toast.error(result.message);
  };

  if (ticket.isPending) {
    return <p className="muted">{t("ticket.loading")}</p>;
  }
  if (!item) {
    return (
      <div className="ticket-missing">
        <p>{t("ticket.notFound")}</p>
        {props.variant === "page" ? (
          <Link to={"/events" as never} className="btn">
            {t("ticket.backToEvents")}
          </Link>
        ) : null}
      </div>
    );
  }
  const eventId = display.data?.eventId;
  const dash = t("dash");
  const field = (label: string, value: ReactNode, marker?: string) => (
    <div className="ticket-field" {...(marker ? { [`data-field-${marker}`]: "" } : {})}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );

  return (
    <div className="ticket-detail" data-ticket-detail={item.id} data-ticket-status={item.statusCode}>
      {props.variant === "page" ? (
        <header className="ticket-page-head">
          {eventId ? (
            <Link to={`/events/${eventId}/tickets` as never}>{t("ticket.backToTickets")}</Link>
          ) : (
            <Link to={"/events" as never}>{t("ticket.backToEventsLink")}</Link>
          )}
          <h1>{t("ticket.title")}</h1>
          <p className="muted">{item.snapshotEventName}</p>
        </header>
      ) : (
        <p className="muted ticket-event-name">{item.snapshotEventName}</p>
      )}
      <dl className="ticket-fields">
        {item.snapshotSectionTitle ? field(t("ticket.sectionTitle"), item.snapshotSectionTitle) : null}
        {field(t("ticket.seat"), seatText(item.seatRow, item.seatNumber, t("tickets.seatSeparator")), "seat")}
        {field(t("ticket.status"), statusLabel(item), "status")}
        {item.referenceCode ? field(t("ticket.referenceCode"), <span className="mono">{item.referenceCode}</span>) : null}
        {field(t("ticket.admission"), item.admittedAt ? dayMonthYearTime(item.admittedAt, dash) : t("ticket.notAdmitted"))}
        <div className="ticket-field">
          <dt aria-hidden="true" />
          <dd>
            <Link to={`/events/displays/${item.displayId}/check-in` as never}>{t("ticket.openCheckIn")}</Link>
          </dd>
        </div>
        {field(t("ticket.total"), t("ticket.money", { amount: item.totalAmount, currency: item.currency }))}
        {field(t("ticket.unitPrice"), t("ticket.unitValue", { amount: item.unitPrice, currency: item.currency, quantity: item.quantity }))}
        {field(t("ticket.fullName"), item.contactName ?? dash, "name")}
        {field(t("ticket.email"), item.contactEmail ?? dash, "email")}
        {field(t("ticket.phone"), item.contactPhone ?? dash, "phone")}
      </dl>
      {item.statusCode === "sold" ? (
        <div className="ticket-actions" data-ticket-actions="">
          <button type="button" className="btn primary" onClick={() => void print()}>
            {t("ticket.print")}
          </button>
          <button type="button" className="btn" onClick={() => void printA4()}>
            {t("ticket.printA4")}
          </button>
          <button type="button" className="btn" onClick={() => setHolderOpen(true)}>
            {t("ticket.editHolder")}
          </button>
          <button type="button" className="btn danger" disabled={run.isPending} onClick={() => run.mutate(null)} data-void-ticket="">
            {run.isPending ? t("ticket.voiding") : t("ticket.void")}
          </button>
        </div>
      ) : null}
      <section className="ticket-history" data-ticket-history="">
        <h2>{t("ticket.history")}</h2>
        {history.isPending ? (
          <p className="muted">{t("ticket.loading")}</p>
        ) : (history.data ?? []).length === 0 ? (
          <p className="muted">{t("ticket.noHistory")}</p>
        ) : (
          <ul>
            {(history.data ?? []).map((h) => (
              <li key={h.id}>
                <span className="mono">{h.actionType}</span> <span className="muted">{dayMonthYearTime(h.createdAt, dash)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <BuyerSheet open={buyerOpen} busy={run.isPending} onClose={() => setBuyerOpen(false)} onSubmit={(buyerId) => run.mutate(buyerId)} />
      <HolderSheet ticket={item} open={holderOpen} onClose={() => setHolderOpen(false)} />
    </div>
  );
}

function BuyerSheet(props: { open: boolean; busy: boolean; onClose: () => void; onSubmit: (buyerId: string) => void }) {
  const t = useTranslations("events");
  return (
    <SideSheet open={props.open} onOpenChange={(open) => !open && props.onClose()} title={t("ticket.buyerTitle")} description={t("ticket.buyerHint")} marker="data-buyer-sheet">
      {props.open ? <BuyerForm {...props} /> : null}
    </SideSheet>
  );
}

function BuyerForm(props: { busy: boolean; onSubmit: (buyerId: string) => void }) {
  const t = useTranslations("events");
  const locale = useLocale();
  const codes = useFiscalFormCodes().buyerIdentificationCodes;
  const [code, setCode] = useState("20");
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (value.trim() === "") {
      setError(t("ticket.buyerRequired"));
      return;
    }
    setError(null);
    props.onSubmit(`${code}:${value.trim()}`);
  };
  return (
    <form className="sheet-form" onSubmit={submit} data-buyer-form="">
      <div className="sheet-body">
        <div className="field">
          <label htmlFor="buyer-code">{t("ticket.buyerType")}</label>
          <select id="buyer-code" value={code} onChange={(e) => setCode(e.target.value)}>
            {codes.map((c) => (
              <option key={c.code} value={c.code}>
                {c.code} — {codeLabel(c, locale)}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label htmlFor="buyer-value">{t("ticket.buyerValue")}</label>
          <input id="buyer-value" value={value} placeholder={t("ticket.buyerPlaceholder")} onChange={(e) => {
              setValue(e.target.value);
              setError(null);
            }}
            aria-invalid={error ? true : undefined} />
          {error ? (
            <p className="field-error" role="alert">
              {error}
            </p>
          ) : null}
        </div>
      </div>
      <SheetFormFooter cancelLabel={t("ticket.cancel")} submitLabel={t("ticket.buyerSubmit")} busyLabel={t("ticket.voiding")} busy={props.busy} submitMarker="data-buyer-submit" />
    </form>
  );
}

function HolderSheet(props: { ticket: EvTicket; open: boolean; onClose: () => void }) {
  const t = useTranslations("events");
  return (
    <SideSheet open={props.open} onOpenChange={(open) => !open && props.onClose()} title={t("ticket.holderTitle")} description={t("ticket.holderDescription")} marker="data-holder-sheet">
      {props.open ? <HolderForm {...props} /> : null}
    </SideSheet>
  );
}

function HolderForm(props: { ticket: EvTicket; onClose: () => void }) {
  const t = useTranslations("events");
  const common = useTranslations("common");
  const client = useQueryClient();
  const [values, setValues] = useState({ contactName: props.ticket.contactName ?? "", contactEmail: props.ticket.contactEmail ?? "", contactPhone: props.ticket.contactPhone ?? "" });
  const save = useMutation({
    mutationFn: () => api.events.updateEvTicketContact(holderInput(props.ticket.id, values)),
    onSuccess: () => {
      void refreshEvents(client);
      toast.success(common("messages.updated"));
      props.onClose();
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const input = (key: keyof typeof values, label: string, type = "text") => (
    <div className="field">
      <label htmlFor={`holder-${key}`}>{label}</label>
      <input id={`holder-${key}`} type={type} value={values[key]} onChange={(e) => setValues((v) => ({ ...v, [key]: e.target.value }))} />
    </div>
  );
  return (
    <form
      className="sheet-form"
      onSubmit={(e) => {
        e.preventDefault();
        save.mutate();
      }}
      data-holder-form=""
    >
      <div className="sheet-body">
        {input("contactName", t("ticket.fullName"))}
        {input("contactEmail", t("ticket.email"), "email")}
        {input("contactPhone", t("ticket.phone"), "tel")}
      </div>
      <SheetFormFooter cancelLabel={t("ticket.cancel")} submitLabel={t("ticket.saveHolder")} busyLabel={t("ticket.saving")} busy={save.isPending} />
    </form>
  );
}

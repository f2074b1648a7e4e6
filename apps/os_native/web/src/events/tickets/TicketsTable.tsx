// The tickets of one event or one performance, paged and sorted by the back end, with the status
// filter; narrow screens show cards grouped by the day of sale. "Open" opens the ticket's sheet.
import "./tickets.css";

import { keepPreviousData, useQuery } from "@tanstack/react-query";
import type { ColumnDef } from "@tanstack/react-table";
import { useEffect, useState } from "react";

import { api } from "../../app/services";
import { useNarrow } from "../../app/shell/useNarrow";
import { DataTable, type Sort } from "../../blocks/DataTable";
import { StatusPill } from "../../blocks/parts";
import type { EvTicket } from "../../contract/events.tickets";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { useTicketStatusLabel } from "./statusLabel";
import { TicketSheet } from "./TicketDetail";
import { dayMonthYearTime, discountText, groupByDay, hasDiscount, hoursMinutes, seatText, ticketListInput, type StatusFilter } from "./rules";

export function TicketsTable(props: { scope: { eventId: string } | { displayId: string } }) {
  const t = useTranslations("events");
  const narrow = useNarrow();
  const statusLabel = useTicketStatusLabel();
  const [status, setStatus] = useState<StatusFilter>("all");
  const [paging, setPaging] = useState({ page: 1, pageSize: 10 });
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const scopeKey = "eventId" in props.scope ? `e:${props.scope.eventId}` : `d:${props.scope.displayId}`;

  // Another event, display or filter starts again at the first page.
  useEffect(() => setPaging((p) => ({ ...p, page: 1 })), [scopeKey, status]);

  const input = ticketListInput({ scope: props.scope, status, page: paging.page, pageSize: paging.pageSize, search, sort });
  const list = useQuery({
    queryKey: queryKey("events.listEvTickets", input),
    queryFn: () => api.events.listEvTickets(input),
    placeholderData: keepPreviousData,
  });
  const payments = useQuery({ queryKey: queryKey("events.listEvPaymentTypes", {}), queryFn: () => api.events.listEvPaymentTypes({}) });
  const paymentName = (id: string | null) => (id ? (payments.data?.find((p) => p.id === id)?.name ?? null) : null);

  // A page beyond the end: the back end's answered page wins once the request has settled.
  const answered = list.data?.page;
  useEffect(() => {
    if (!list.isFetching && !list.isPlaceholderData && answered !== undefined && answered !== paging.page) {
      setPaging((p) => ({ ...p, page: answered }));
    }
  }, [answered, list.isFetching, list.isPlaceholderData, paging.page]);

  const rows = list.data?.data ?? [];
  const separator = t("tickets.seatSeparator");
  const dash = t("dash");

  const columns: ColumnDef<EvTicket, unknown>[] = [
    {
      id: "seat",
      header: t("tickets.columns.seat"),
      cell: ({ row }) => (
        <span className="ticket-seat">
          {row.original.snapshotSectionTitle ? <small className="muted">{row.original.snapshotSectionTitle}</small> : null}
          <span>{seatText(row.original.seatRow, row.original.seatNumber, separator)}</span>
        </span>
      ),
    },
    {
      id: "customer",
      header: t("tickets.columns.customer"),
      cell: ({ row }) => {
        const r = row.original;
        const lines = [r.contactName, r.contactEmail, r.contactPhone].filter((v): v is string => !!v);
        if (lines.length === 0 && !r.customerId) {
          return dash;
        }
        return (
          <span className="ticket-lines">
            {lines.map((l) => (
              <span key={l}>{l}</span>
            ))}
            {r.customerId ? <small className="mono muted">{r.customerId}</small> : null}
          </span>
        );
      },
    },
    { id: "payment", header: t("tickets.columns.payment"), cell: ({ row }) => paymentName(row.original.paymentTypeId) ?? dash },
    {
      id: "totalAmount",
      header: t("tickets.columns.total"),
      cell: ({ row }) => {
        const r = row.original;
        return (
          <span className="ticket-lines">
            <span>
              {r.totalAmount} {r.currency}
            </span>
            <small className="muted">{t("tickets.unitPriceLine", { price: r.unitPrice, currency: r.currency })}</small>
            {hasDiscount(r) ? <small className="muted">{t("tickets.discountLine", { text: discountText(r) })}</small> : null}
          </span>
        );
      },
    },
    { id: "statusLabel", header: t("tickets.columns.status"), cell: ({ row }) => statusLabel(row.original) },
    { id: "createdAt", header: t("tickets.columns.sold"), cell: ({ row }) => dayMonthYearTime(row.original.createdAt, dash) },
    {
      id: "open",
      enableSorting: false,
      header: () => <span className="visually-hidden">{t("tickets.columns.open")}</span>,
      cell: ({ row }) => (
        <button type="button" className="btn sm" data-open-ticket={row.original.id} onClick={() => setOpenId(row.original.id)}>
          {t("tickets.open")}
        </button>
      ),
    },
  ];

  const filter = (
    <label className="ticket-status-filter">
      <span className="visually-hidden">{t("tickets.statusFilter")}</span>
      <select aria-label={t("tickets.statusFilter")} value={status} onChange={(e) => setStatus(e.target.value as StatusFilter)} data-ticket-status-filter="">
        <option value="all">{t("tickets.allStatuses")}</option>
        <option value="sold">{t("tickets.sold")}</option>
        <option value="voided">{t("tickets.voided")}</option>
      </select>
    </label>
  );

  return (
    <div data-tickets-table="">
      {narrow ? (
        <div className="ticket-cards" data-ticket-cards="">
          <div className="ticket-cards-toolbar">
            <input type="search" aria-label={t("tickets.search")} placeholder={t("tickets.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
            {filter}
          </div>
          {rows.length === 0 && !list.isPending ? <p className="muted">{t("tickets.empty")}</p> : null}
          {groupByDay(rows).map((group) => (
            <section key={group.day} className="ticket-day">
              <h3>{dayMonthYearTime(group.date, dash).slice(0, 10)}</h3>
              {group.rows.map((r) => (
                <article key={r.id} className="ticket-card" data-ticket-card={r.id}>
                  <header>
                    <strong>{[r.snapshotSectionTitle, seatText(r.seatRow, r.seatNumber, separator)].filter(Boolean).join(t("tickets.cardTitleSeparator"))}</strong>
                    <span>
                      {r.totalAmount} {r.currency}
                    </span>
                    <StatusPill tone={r.statusCode === "voided" ? "bad" : r.statusCode === "sold" ? "ok" : "neu"}>{statusLabel(r)}</StatusPill>
                  </header>
                  <p className="muted">
                    {hoursMinutes(r.createdAt)}
                    {r.contactName ? ` · ${r.contactName}` : ""}
                  </p>
                  <dl>
                    <dt>{t("tickets.cardCustomer")}</dt>
                    <dd>{r.contactName ?? dash}</dd>
                    <dt>{t("tickets.cardEmail")}</dt>
                    <dd>{r.contactEmail ?? dash}</dd>
                    <dt>{t("tickets.cardPayment")}</dt>
                    <dd>{paymentName(r.paymentTypeId) ?? dash}</dd>
                    <dt>{t("tickets.cardUnitPrice")}</dt>
                    <dd>
                      {r.unitPrice} {r.currency}
                    </dd>
                    {hasDiscount(r) ? (
                      <>
                        <dt>{t("tickets.cardDiscount")}</dt>
                        <dd>{discountText(r)}</dd>
                      </>
                    ) : null}
                    <dt>{t("tickets.cardSold")}</dt>
                    <dd>{dayMonthYearTime(r.createdAt, dash)}</dd>
                  </dl>
                  <button type="button" className="btn sm" data-open-ticket={r.id} onClick={() => setOpenId(r.id)}>
                    {t("tickets.open")}
                  </button>
                </article>
              ))}
            </section>
          ))}
          {list.data && list.data.total > paging.page * paging.pageSize ? (
            <button type="button" className="btn" onClick={() => setPaging((p) => ({ ...p, pageSize: p.pageSize + 10 }))}>
              {t("tickets.more")}
            </button>
          ) : null}
        </div>
      ) : (
        <DataTable<EvTicket>
          columns={columns}
          data={rows}
          query={{ data: list.data ? { ...list.data } : undefined, isPending: list.isPending, isFetching: list.isFetching, error: list.error }}
          loading={list.isPending}
          error={list.error}
          getRowId={(r) => r.id}
          searchValue={search}
          onSearchChange={setSearch}
          onPaginationChange={(page, pageSize) => setPaging({ page, pageSize })}
          onSortingChange={setSort}
          searchPlaceholder={t("tickets.search")}
          toolbarActions={filter}
          emptyMessage={t("tickets.empty")}
        />
      )}
      <TicketSheet ticketId={openId} onClose={() => setOpenId(null)} />
    </div>
  );
}

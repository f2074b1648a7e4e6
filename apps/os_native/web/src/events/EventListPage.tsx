// "/events/": the events a page at a time under the tabs Active, Archived and All, with the next
// performance, the displays, sold tickets and occupancy, and the create and edit sheet. Offline the
// list comes from the synchronised copy and is read-only.
import "./events.css";

import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { useState } from "react";

import { api } from "../app/services";
import { CrudPageLayout, type CrudFormProps } from "../blocks/CrudPageLayout";
import { useListControls } from "../blocks/listControls";
import { OfflineNotice, SegmentedControl, StatusPill } from "../blocks/parts";
import type { EventListItem } from "../contract/events.venues";
import { queryKey } from "../contract/client";
import { useOffline } from "../core/useOffline";
import { useTranslations } from "../i18n/MessageProvider";
import type { ArchivedFilter } from "../offline/readModels/events";
import { eventCreateInput, eventUpdateInput, type EventInput } from "./forms";
import { numericDateTime, readEvents, refreshEvents } from "./data";
import { OccupancyBar, TaxLabelSelect, Unavailable } from "./parts";
import { occupancyPercent } from "./rules";

export const EVENTS_PAGE_SIZE = 10;

type EventRow = EventListItem;

export function EventForm(props: CrudFormProps<EventRow>) {
  const t = useTranslations("events");
  const item = props.item;
  return (
    <>
      <div className="field">
        <label htmlFor="event-name">{t("form.name")}</label>
        <input id="event-name" name="name" required defaultValue={item?.name ?? ""} />
      </div>
      <div className="field">
        <label htmlFor="event-description">{t("form.description")}</label>
        <textarea id="event-description" name="description" rows={3} defaultValue={item?.description ?? ""} />
      </div>
      <div className="field">
        <label htmlFor="event-tax">{t("form.taxRate")}</label>
        <TaxLabelSelect id="event-tax" name="fiscalTaxLabel" defaultValue={item?.fiscalTaxLabel ?? ""} unsetLabel={t("form.notSet")} withHelp />
      </div>
      <label className="check">
        <input type="checkbox" name="archived" defaultChecked={item?.archived ?? false} />
        {t("form.archived")}
      </label>
      <div className="field">
        <label className="check">
          <input type="checkbox" name="onlineSale" defaultChecked={item?.onlineSale ?? true} />
          {t("form.onlineSale")}
        </label>
        <p className="field-hint">{t("form.onlineSaleHint")}</p>
      </div>
    </>
  );
}

export default function EventListPage() {
  const t = useTranslations("events");
  const client = useQueryClient();
  const offline = useOffline();
  const [tab, setTab] = useState<ArchivedFilter>("active");
  const { paging, setPaging, search, bind } = useListControls(EVENTS_PAGE_SIZE);
  const input = { page: paging.page, pageSize: paging.pageSize, archived: tab, ...(search.trim() ? { search: search.trim() } : {}) };
  const list = useQuery({ queryKey: queryKey("events.listEvents", input), queryFn: () => readEvents.listEvents(input), placeholderData: keepPreviousData });
  const done = { onSuccess: () => void refreshEvents(client) };
  const create = useMutation({ mutationFn: (v: EventInput) => api.events.createEvent(v), ...done });
  const update = useMutation({ mutationFn: (v: ReturnType<typeof eventUpdateInput>) => api.events.updateEvent(v), ...done });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.events.deleteEvent(v), ...done });
  const total = list.data?.total ?? 0;

  const columns: ColumnDef<EventRow, unknown>[] = [
    {
      id: "name",
      header: t("list.columns.name"),
      cell: ({ row }) => (
        <Link to={`/events/${row.original.id}` as never} className="link">
          {row.original.name}
        </Link>
      ),
    },
    { id: "next", header: t("list.columns.nextPerformance"), cell: ({ row }) => (row.original.nextDisplayStart ? numericDateTime(row.original.nextDisplayStart) : t("dash")) },
    { id: "displays", header: t("list.columns.displays"), cell: ({ row }) => row.original.displayCount },
    { id: "sold", header: t("list.columns.soldTickets"), cell: ({ row }) => (offline ? <Unavailable /> : <span data-sold="">{row.original.soldTicketCount}</span>) },
    {
      id: "occupancy",
      header: t("list.columns.occupancy"),
      cell: ({ row }) => (offline ? <Unavailable /> : <OccupancyBar percent={occupancyPercent(row.original.soldTicketCount, row.original.capacity)} />),
    },
    {
      id: "online",
      header: t("list.columns.onlineSale"),
      cell: ({ row }) => (row.original.onlineSale === false ? <StatusPill tone="neu">{t("list.boxOfficeOnly")}</StatusPill> : <StatusPill tone="ok">{t("list.on")}</StatusPill>),
    },
    {
      id: "open",
      header: () => <span className="visually-hidden">{t("list.open")}</span>,
      cell: ({ row }) => (
        <Link to={`/events/${row.original.id}` as never} className="btn sm">
          {t("list.open")}
        </Link>
      ),
    },
  ];

  return (
    <div className="page" data-events-page="">
      {offline ? <OfflineNotice /> : null}
      <CrudPageLayout<EventRow, EventInput, ReturnType<typeof eventUpdateInput>>
        listQuery={list}
        createMutation={create}
        updateMutation={update}
        deleteMutation={remove}
        columns={columns}
        FormComponent={EventForm}
        formDataKey="event"
        extractFormData={eventCreateInput}
        extractUpdateData={eventUpdateInput}
        entityName={t("list.entity")}
        entityNamePlural={t("list.entityPlural")}
        title={t("list.title")}
        description={total > 0 ? t("list.total", { count: total }) : undefined}
        createLabel={t("list.create")}
        createSheetTitle={t("list.create")}
        emptyMessage={t("list.empty")}
        {...bind}
        readOnly={offline}
        tabs={
          <SegmentedControl<ArchivedFilter>
            label={t("list.tabs.label")}
            value={tab}
            onChange={(next) => {
              setTab(next);
              setPaging((p) => ({ ...p, page: 1 }));
            }}
            options={[
              { value: "active", label: t("list.tabs.active") },
              { value: "archived", label: t("list.tabs.archived") },
              { value: "all", label: t("list.tabs.all") },
            ]}
          />
        }
      />
    </div>
  );
}

// "/events/$eventId": the event's header and three figures, and its displays in a table searched,
// sorted and paged in the browser, with sale, check-in, price zones, edit and delete per display.
import "./events.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useParams } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { DropdownMenu } from "radix-ui";
import { MoreHorizontal, Pencil, Tags, Trash2 } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { messageOf } from "../banking/refresh";
import { DataTable } from "../blocks/DataTable";
import { EmptyState, OfflineNotice, PageWithBreadcrumb, StatusPill } from "../blocks/parts";
import type { EvDisplayListItem } from "../contract/events.venues";
import { queryKey } from "../contract/client";
import { isNetworkFailure } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { useTranslations } from "../i18n/MessageProvider";
import { NotAvailableOfflineError } from "../offline/readModels/source";
import { dayShortMonth, fullDateTime, numericDate, numericDateTime, readEvents, refreshEvents, weekdayTime } from "./data";
import { DisplayFormSheet, PriceZonesSheet } from "./DisplaySheets";
import { DisplayStatusPill, OccupancyBar, Unavailable } from "./parts";
import { localDateTimeText, occupancyPercent, sellsOnline } from "./rules";

function isMissing(error: unknown): boolean {
  return (error as { status?: unknown } | null)?.status === 404 || (error as { code?: unknown } | null)?.code === "NOT_FOUND" || error instanceof NotAvailableOfflineError;
}

// What the displays table searches: the start in the input's form and as shown, the status, the venue.
export function displaySearchText(display: EvDisplayListItem, venueName: string, shownStart: string): string {
  return `${localDateTimeText(display.startTime)} ${shownStart} ${display.status} ${venueName}`.toLowerCase();
}

export default function EventPage() {
  const t = useTranslations("events");
  const { eventId } = useParams({ strict: false }) as { eventId: string };
  const common = useTranslations("common");
  const client = useQueryClient();
  const offline = useOffline();
  const event = useQuery({ queryKey: queryKey("events.getEvent", { id: eventId }), queryFn: () => readEvents.getEvent(eventId), retry: false });
  const displays = useQuery({ queryKey: queryKey("events.listEvDisplays", { eventId }), queryFn: () => readEvents.listEvDisplays(eventId) });
  const locations = useQuery({ queryKey: queryKey("events.listEvLocations", {}), queryFn: () => readEvents.listEvLocations() });
  const [search, setSearch] = useState("");
  const [formFor, setFormFor] = useState<EvDisplayListItem | "new" | null>(null);
  const [zonesFor, setZonesFor] = useState<EvDisplayListItem | null>(null);
  const remove = useMutation({
    mutationFn: (id: string) => api.events.deleteEvDisplay({ id }),
    onSuccess: () => {
      void refreshEvents(client);
      toast.success(common("messages.deleted"));
    },
    onError: (error) => toast.error(messageOf(error)),
  });

  const venues = useMemo(() => new Map((locations.data ?? []).map((l) => [l.id, l])), [locations.data]);
  const venueName = (id: string) => venues.get(id)?.name ?? (locations.data ? "" : t("page.loadingVenue"));
  const all = displays.data ?? [];
  const needle = search.trim().toLowerCase();
  const shown = needle === "" ? all : all.filter((d) => displaySearchText(d, venueName(d.locationId), numericDateTime(d.startTime)).includes(needle));

  if (event.error && !event.data) {
    if (isMissing(event.error) && !(offline && isNetworkFailure(event.error))) {
      return <EmptyState title={event.error instanceof NotAvailableOfflineError ? event.error.message : t("page.notFound")} actions={<BackToEvents />} />;
    }
    return (
      <EmptyState
        title={t("page.loadFailed")}
        actions={
          <>
            <button type="button" className="btn" onClick={() => void event.refetch()}>
              {t("page.tryAgain")}
            </button>
            <BackToEvents />
          </>
        }
      />
    );
  }
  const item = event.data;
  const now = Date.now();
  const next = all.filter((d) => d.startTime.getTime() >= now).sort((a, b) => a.startTime.getTime() - b.startTime.getTime())[0];
  const soldTotal = all.reduce((sum, d) => sum + d.soldTicketCount, 0);

  const columns: ColumnDef<EvDisplayListItem, unknown>[] = [
    {
      id: "start",
      accessorFn: (d) => d.startTime.getTime(),
      header: t("page.columns.start"),
      cell: ({ row }) => (
        <span>
          {numericDate(row.original.startTime)}
          <br />
          <span className="muted">{weekdayTime(row.original.startTime)}</span>
        </span>
      ),
    },
    { id: "location", accessorFn: (d) => venueName(d.locationId), header: t("page.columns.location"), cell: ({ row }) => venueName(row.original.locationId) },
    {
      id: "sold",
      accessorFn: (d) => d.soldTicketCount,
      header: t("page.columns.sold"),
      cell: ({ row }) => {
        if (offline) {
          return <Unavailable />;
        }
        const d = row.original;
        const capacity = d.capacitySnapshot ?? venues.get(d.locationId)?.seatsNo ?? null;
        return capacity === null ? d.soldTicketCount : <OccupancyBar percent={occupancyPercent(d.soldTicketCount, capacity)} label={t("page.soldOf", { sold: d.soldTicketCount, capacity })} />;
      },
    },
    {
      id: "channel",
      enableSorting: false,
      header: t("page.columns.channel"),
      cell: ({ row }) => (sellsOnline(item, row.original) ? t("page.onlineAndBoxOffice") : t("page.boxOfficeOnly")),
    },
    { id: "status", accessorFn: (d) => d.status, header: t("page.columns.status"), cell: ({ row }) => <DisplayStatusPill status={row.original.status} /> },
    {
      id: "actions",
      enableSorting: false,
      header: () => <span className="visually-hidden">{common("actions.actions")}</span>,
      cell: ({ row }) => {
        const d = row.original;
        return (
          <div className="row-actions" data-display-actions={d.id}>
            {offline ? (
              <button type="button" className="btn sm" disabled>
                {t("page.sell")}
              </button>
            ) : (
              <Link to={`/events/displays/${d.id}/sell` as never} className="btn sm primary">
                {t("page.sell")}
              </Link>
            )}
            <Link to={`/events/displays/${d.id}/check-in` as never} className="btn sm">
              {t("page.checkIn")}
            </Link>
            <button type="button" className="icon-button" aria-label={t("page.priceZones")} title={t("page.priceZones")} disabled={offline} onClick={() => setZonesFor(d)}>
              <Tags size={15} aria-hidden="true" />
            </button>
            <button type="button" className="icon-button" aria-label={t("page.editDisplay")} title={t("page.editDisplay")} disabled={offline} onClick={() => setFormFor(d)}>
              <Pencil size={15} aria-hidden="true" />
            </button>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button type="button" className="icon-button" aria-label={t("page.more")} disabled={offline}>
                  <MoreHorizontal size={15} aria-hidden="true" />
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                  <DropdownMenu.Item className="menu-item danger" onSelect={() => remove.mutate(d.id)}>
                    <Trash2 size={14} aria-hidden="true" />
                    {t("page.deleteDisplay")}
                  </DropdownMenu.Item>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </div>
        );
      },
    },
  ];

  const actions = (
    <>
      {offline ? (
        <button type="button" className="btn" disabled>
          {t("page.tickets")}
        </button>
      ) : (
        <Link to={`/events/${eventId}/tickets` as never} className="btn">
          {t("page.tickets")}
        </Link>
      )}
      <button type="button" className="btn primary" disabled={offline || !item} onClick={() => setFormFor("new")}>
        {t("page.addDisplay")}
      </button>
    </>
  );

  return (
    <>
      {offline ? <OfflineNotice /> : null}
      <PageWithBreadcrumb
        breadcrumb={<Link to={"/events" as never}>{t("list.title")}</Link>}
        title={
          <>
            {item?.name ?? ""}{" "}
            {item ? item.archived ? <StatusPill tone="neu">{t("page.archived")}</StatusPill> : <StatusPill tone="ok">{t("page.active")}</StatusPill> : null}
          </>
        }
        description={item?.description ?? undefined}
        actions={actions}
      >
        <div className="event-figures">
          <Figure label={t("page.performances")} value={String(all.length)} hint={t("page.performancesHint")} />
          <Figure label={t("page.ticketsSold")} value={offline ? <Unavailable /> : String(soldTotal)} hint={t("page.ticketsSoldHint")} />
          <Figure
            label={t("page.nextPerformance")}
            value={next ? dayShortMonth(next.startTime) : t("dash")}
            hint={next ? fullDateTime(next.startTime) : t("page.nothingScheduled")}
          />
        </div>
        <h2>{t("page.displaysTitle")}</h2>
        <div data-displays-table="">
          <DataTable<EvDisplayListItem>
            columns={columns}
            data={shown}
            loading={displays.isPending}
            error={displays.error}
            getRowId={(d) => d.id}
            searchValue={search}
            onSearchChange={setSearch}
            searchPlaceholder={t("page.searchDisplays")}
            emptyMessage={t("page.noDisplays")}
          />
        </div>
      </PageWithBreadcrumb>
      {item ? (
        <DisplayFormSheet event={item} display={formFor === "new" ? null : formFor} open={formFor !== null} locations={locations.data ?? []} onClose={() => setFormFor(null)} />
      ) : null}
      <PriceZonesSheet display={zonesFor} venueName={zonesFor ? venueName(zonesFor.locationId) : ""} onClose={() => setZonesFor(null)} />
    </>
  );
}

function Figure(props: { label: string; value: ReactNode; hint: string }) {
  return (
    <div className="event-figure">
      <p className="event-figure-label">{props.label}</p>
      <p className="event-figure-value">{props.value}</p>
      <p className="event-figure-hint">{props.hint}</p>
    </div>
  );
}

function BackToEvents() {
  const t = useTranslations("events");
  return (
    <Link to={"/events" as never} className="btn">
      {t("page.back")}
    </Link>
  );
}

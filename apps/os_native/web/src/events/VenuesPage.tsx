// "/events/locations/": every venue, loaded once and searched, sorted and paged in the browser, with
// the create and edit sheet. Offline the list comes from the synchronised copy and is read-only.
import "./events.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { api } from "../app/services";
import { CrudPageLayout, type CrudFormProps } from "../blocks/CrudPageLayout";
import { useListControls } from "../blocks/listControls";
import { OfflineNotice } from "../blocks/parts";
import type { EvLocationListItem } from "../contract/events.venues";
import { queryKey } from "../contract/client";
import { useOffline } from "../core/useOffline";
import { useTranslations } from "../i18n/MessageProvider";
import { readEvents, refreshEvents } from "./data";
import { locationCreateInput, locationUpdateInput, venuePage, type LocationInput } from "./forms";

export const VENUES_PAGE_SIZE = 10;

export function LocationForm(props: CrudFormProps<EvLocationListItem>) {
  const t = useTranslations("events");
  return (
    <>
      <div className="field">
        <label htmlFor="location-name">{t("venues.name")}</label>
        <input id="location-name" name="name" required defaultValue={props.item?.name ?? ""} />
      </div>
      <div className="field">
        <label htmlFor="location-description">{t("venues.description")}</label>
        <textarea id="location-description" name="description" rows={4} placeholder={t("venues.descriptionPlaceholder")} defaultValue={props.item?.description ?? ""} />
      </div>
    </>
  );
}

export default function VenuesPage() {
  const t = useTranslations("events");
  const client = useQueryClient();
  const offline = useOffline();
  const { paging, search, sort, bind, sortBind } = useListControls(VENUES_PAGE_SIZE);
  const all = useQuery({ queryKey: queryKey("events.listEvLocations", {}), queryFn: () => readEvents.listEvLocations() });
  const shown = venuePage(all.data ?? [], { search, sort, ...paging });
  const done = { onSuccess: () => void refreshEvents(client) };
  const create = useMutation({ mutationFn: (v: LocationInput) => api.events.createEvLocation(v), ...done });
  const update = useMutation({ mutationFn: (v: ReturnType<typeof locationUpdateInput>) => api.events.updateEvLocation(v), ...done });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.events.deleteEvLocation(v), ...done });
  const columns: ColumnDef<EvLocationListItem, unknown>[] = [
    {
      id: "name",
      accessorFn: (v) => v.name,
      header: t("venues.columns.name"),
      cell: ({ row }) => (
        <Link to={`/events/locations/${row.original.id}` as never} className="link">
          {row.original.name}
        </Link>
      ),
    },
    { id: "sections", accessorFn: (v) => v.sectionCount, header: t("venues.columns.sections"), cell: ({ row }) => row.original.sectionCount },
    { id: "seats", accessorFn: (v) => v.seatCount, header: t("venues.columns.seats"), cell: ({ row }) => row.original.seatCount },
  ];
  return (
    <div className="page" data-venues-page="">
      {offline ? <OfflineNotice /> : null}
      <CrudPageLayout<EvLocationListItem, LocationInput, ReturnType<typeof locationUpdateInput>>
        listQuery={{ data: shown, isPending: all.isPending, isFetching: all.isFetching, error: all.error, refetch: () => all.refetch() }}
        createMutation={create}
        updateMutation={update}
        deleteMutation={remove}
        columns={columns}
        FormComponent={LocationForm}
        formDataKey="location"
        extractFormData={locationCreateInput}
        extractUpdateData={locationUpdateInput}
        entityName={t("venues.entity")}
        entityNamePlural={t("venues.entityPlural")}
        title={t("venues.title")}
        createLabel={t("venues.create")}
        createSheetTitle={t("venues.create")}
        emptyMessage={t("venues.empty")}
        searchPlaceholder={t("venues.search")}
        {...bind}
        {...sortBind}
        readOnly={offline}
      />
    </div>
  );
}

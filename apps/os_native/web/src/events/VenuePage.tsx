// "/events/locations/$locationId": the venue's counts and its read-only seat map, the edit sheet that
// can replace the map from a JSON file (asking first when prices or holds would be deleted), and delete.
import "./events.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate, useParams } from "@tanstack/react-router";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { messageOf } from "../banking/refresh";
import { SideSheet } from "../blocks/CrudPageLayout";
import { EmptyState, OfflineNotice, PageWithBreadcrumb } from "../blocks/parts";
import { queryKey } from "../contract/client";
import type { EvLocation } from "../contract/events.venues";
import { isNetworkFailure } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { useTranslations } from "../i18n/MessageProvider";
import { NotAvailableOfflineError } from "../offline/readModels/source";
import { ConfirmDialog } from "../settings/SaveBar";
import { readEvents, refreshEvents } from "./data";
import { DEFAULT_SEAT_MAP_CONFIG } from "./seatMap/geometry";
import { SeatMapViewer } from "./seatMap/SeatMapViewer";
import { useWindowHeight } from "./seatMap/useWindowHeight";
import { hasMapLayout, importNeedsConfirmation, readVenueMapFile, refusalKey, type VenueMapImport } from "./venueMap";

const DEFAULT_CANVAS = { width: 900, height: 600 };

// min(70 % of the window height, 680 px), at least 320 px.
export function mapAreaHeight(windowHeight: number): number {
  return Math.max(320, Math.min(windowHeight * 0.7, 680));
}

function isMissing(error: unknown): boolean {
  return (error as { status?: unknown } | null)?.status === 404 || error instanceof NotAvailableOfflineError;
}

export default function VenuePage() {
  const t = useTranslations("events");
  const common = useTranslations("common");
  const { locationId } = useParams({ strict: false }) as { locationId: string };
  const offline = useOffline();
  const navigate = useNavigate();
  const client = useQueryClient();
  const venue = useQuery({ queryKey: queryKey("events.getEvLocation", { id: locationId }), queryFn: () => readEvents.getEvLocation(locationId), retry: false });
  const listed = useQuery({ queryKey: queryKey("events.listEvLocations", {}), queryFn: () => readEvents.listEvLocations() });
  const sections = useQuery({ queryKey: queryKey("events.listEvSections", { locationId }), queryFn: () => readEvents.listEvSections(locationId) });
  const seats = useQuery({ queryKey: queryKey("events.listEvSeats", { locationId }), queryFn: () => readEvents.listEvSeats(locationId) });
  const config = useQuery({ queryKey: queryKey("settings.getEvSeatMapConfig", {}), queryFn: () => api.settings.getEvSeatMapConfig({}), enabled: !offline, retry: false });
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const windowHeight = useWindowHeight();

  const back = (
    <Link to={"/events/locations" as never} className="btn">
      {t("venues.title")}
    </Link>
  );
  if (venue.error && !venue.data) {
    if (isMissing(venue.error) && !isNetworkFailure(venue.error)) {
      return <EmptyState title={venue.error instanceof NotAvailableOfflineError ? venue.error.message : t("venues.notFound")} actions={back} />;
    }
    return (
      <EmptyState
        title={t("venues.loadFailed")}
        actions={
          <>
            <button type="button" className="btn" onClick={() => void venue.refetch()}>
              {t("venues.tryAgain")}
            </button>
            {back}
          </>
        }
      />
    );
  }
  const item = venue.data;
  const row = (listed.data ?? []).find((l) => l.id === locationId);
  const mapSections = sections.data ?? [];
  const remove = async () => {
    try {
      await api.events.deleteEvLocation({ id: locationId });
      void refreshEvents(client);
      toast.success(common("messages.deleted"));
      void navigate({ to: "/events/locations" as never });
    } catch (error) {
      toast.error(messageOf(error));
    } finally {
      setDeleting(false);
    }
  };

  let body: ReactNode = null;
  if (item && sections.data && seats.data) {
    body = hasMapLayout(mapSections) ? (
      <div style={{ height: mapAreaHeight(windowHeight) }} data-venue-map="">
        <SeatMapViewer
          canvasWidth={item.mapCanvas?.width ?? DEFAULT_CANVAS.width}
          canvasHeight={item.mapCanvas?.height ?? DEFAULT_CANVAS.height}
          sections={mapSections}
          seats={seats.data}
          config={(offline ? undefined : config.data) ?? DEFAULT_SEAT_MAP_CONFIG}
          interactive={false}
        />
      </div>
    ) : (
      // The designer does not exist yet, so the empty text offers only the import.
      <EmptyState title={t("venues.noMap")} />
    );
  }

  return (
    <>
      {offline ? <OfflineNotice /> : null}
      <PageWithBreadcrumb
        breadcrumb={
          <>
            <Link to={"/events" as never}>{t("venues.breadcrumbEvents")}</Link> › <Link to={"/events/locations" as never}>{t("venues.title")}</Link> › {item?.name ?? ""}
          </>
        }
        title={item?.name ?? ""}
        description={row ? t("venues.counts", { sectionCount: row.sectionCount, seatCount: row.seatCount }) : undefined}
        actions={
          <>
            <button type="button" className="btn" disabled={offline || !item} onClick={() => setEditing(true)}>
              {t("venues.edit")}
            </button>
            <button type="button" className="btn danger" disabled={offline || !item} onClick={() => setDeleting(true)}>
              {t("venues.delete")}
            </button>
          </>
        }
      >
        {body}
      </PageWithBreadcrumb>
      {item ? <EditLocationSheet open={editing} venue={item} onClose={() => setEditing(false)} /> : null}
      <ConfirmDialog
        open={deleting}
        title={t("venues.confirmDeleteTitle")}
        description={t("venues.confirmDelete")}
        stay={t("venues.cancel")}
        go={t("venues.delete")}
        onStay={() => setDeleting(false)}
        onGo={() => void remove()}
      />
    </>
  );
}

interface Counts {
  zones: number;
  overrides: number;
  holds: number;
}

function EditLocationSheet(props: { open: boolean; venue: EvLocation; onClose: () => void }) {
  const t = useTranslations("events");
  return (
    <SideSheet open={props.open} onOpenChange={(open) => !open && props.onClose()} title={t("venues.editTitle")} description={t("venues.editHint")} marker="data-location-sheet">
      {props.open ? <EditLocationForm venue={props.venue} onClose={props.onClose} /> : null}
    </SideSheet>
  );
}

function EditLocationForm(props: { venue: EvLocation; onClose: () => void }) {
  const t = useTranslations("events");
  const common = useTranslations("common");
  const client = useQueryClient();
  const [name, setName] = useState(props.venue.name);
  const [description, setDescription] = useState(props.venue.description ?? "");
  const [fileName, setFileName] = useState<string | null>(null);
  const [fileMessage, setFileMessage] = useState<{ tone: "error" | "ok"; text: string } | null>(null);
  const [pending, setPending] = useState<VenueMapImport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState<{ counts: Counts; resolve: (go: boolean) => void } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const choose = async (file: File | undefined) => {
    setFileMessage(null);
    setPending(null);
    setError(null);
    if (!file) {
      setFileName(null);
      return;
    }
    setFileName(file.name);
    const read = readVenueMapFile(await file.text(), props.venue.id);
    if (!read.ok) {
      const key = refusalKey(read.message);
      setFileMessage({ tone: "error", text: key ? t(key) : read.message });
      return;
    }
    setPending(read.input);
    setFileMessage({ tone: "ok", text: t("venues.ready", { sections: read.sections, seats: read.seats }) });
  };

  const confirm = (counts: Counts) => new Promise<boolean>((resolve) => setAsking({ counts, resolve }));

  const save = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed === "") {
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (pending) {
        const status = await api.events.getEvLocationVenueMapStatus({ locationId: props.venue.id });
        if (importNeedsConfirmation(status)) {
          const go = await confirm({ zones: status.priceZoneCount, overrides: status.seatPriceOverrideCount, holds: status.activeHoldCount });
          if (!go) {
            return;
          }
        }
      }
      await api.events.updateEvLocation({ id: props.venue.id, name: trimmed, description: description.trim() || null });
      if (pending) {
        await api.events.importEvLocationVenueMap(pending);
        setPending(null);
        setFileName(null);
        setFileMessage(null);
        if (fileInput.current) {
          fileInput.current.value = "";
        }
      }
      void refreshEvents(client);
      toast.success(common("messages.updated"));
      props.onClose();
    } catch (failure) {
      void refreshEvents(client);
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="sheet-form" onSubmit={(e) => void save(e)} data-location-form="">
      <div className="sheet-body">
        <div className="field">
          <label htmlFor="venue-name">{t("venues.name")}</label>
          <input id="venue-name" required value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="venue-description">{t("venues.description")}</label>
          <textarea id="venue-description" rows={4} placeholder={t("venues.descriptionPlaceholder")} value={description} onChange={(e) => setDescription(e.target.value)} />
        </div>
        <fieldset className="form-grid" data-map-import="">
          <legend>{t("venues.importTitle")}</legend>
          <p className="field-hint">{t("venues.importHint")}</p>
          <p className="field-hint">{t("venues.importShape")}</p>
          <div className="field">
            <label htmlFor="venue-map-file">{t("venues.importFile")}</label>
            <input id="venue-map-file" ref={fileInput} type="file" accept="application/json,.json" onChange={(e) => void choose(e.target.files?.[0])} />
          </div>
          {fileName ? <p data-selected-file="">{t("venues.selected", { name: fileName })}</p> : null}
          {fileMessage ? (
            <p className={fileMessage.tone === "error" ? "note note-error" : "note note-ok"} data-import-message={fileMessage.tone}>
              {fileMessage.text}
            </p>
          ) : null}
        </fieldset>
        {error ? (
          <p className="note note-error" role="alert" data-sheet-error="">
            {error}
          </p>
        ) : null}
      </div>
      <footer className="sheet-footer">
        <button type="button" className="btn" onClick={props.onClose}>
          {t("venues.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={busy}>
          {busy ? t("venues.saving") : t("venues.save")}
        </button>
      </footer>
      <ConfirmDialog
        open={asking !== null}
        title={t("venues.confirmTitle")}
        description={asking ? t("venues.confirmImport", { zones: asking.counts.zones, overrides: asking.counts.overrides, holds: asking.counts.holds }) : ""}
        stay={t("venues.cancel")}
        go={t("venues.continue")}
        onStay={() => {
          asking?.resolve(false);
          setAsking(null);
        }}
        onGo={() => {
          asking?.resolve(true);
          setAsking(null);
        }}
      />
    </form>
  );
}


// The display form ("Add display" / "Edit display") with the e-ticket presentation, and the price
// zones of one display, edited and deleted a group at a time.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Pencil, Plus, Trash2 } from "lucide-react";
import { useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { messageOf } from "../banking/refresh";
import { SideSheet } from "../blocks/CrudPageLayout";
import type { EvDisplayListItem, EvLocationListItem } from "../contract/events.venues";
import { queryKey } from "../contract/client";
import type { EventItem } from "../contract/shared";
import { useTranslations } from "../i18n/MessageProvider";
import { ConfirmDialog } from "../settings/SaveBar";
import { readEvents, refreshEvents } from "./data";
import { TaxLabelSelect } from "./parts";
import { buildPresentation, groupZones, localDateTimeText, presentationFields, scopeTakenBy, zoneGroupSave, type PresentationFields, type ZoneGroup } from "./rules";

const STATUSES = ["draft", "active", "closed"] as const;

export function DisplayFormSheet(props: { event: EventItem; display: EvDisplayListItem | null; open: boolean; locations: readonly EvLocationListItem[]; onClose: () => void }) {
  const t = useTranslations("events");
  const display = props.display;
  return (
    <SideSheet
      open={props.open}
      onOpenChange={(open) => !open && props.onClose()}
      title={display ? t("display.editTitle") : t("display.addTitle")}
      description={t("display.description")}
      marker="data-display-sheet"
    >
      {props.open ? <DisplayForm key={display?.id ?? "new"} {...props} /> : null}
    </SideSheet>
  );
}

function DisplayForm(props: { event: EventItem; display: EvDisplayListItem | null; locations: readonly EvLocationListItem[]; onClose: () => void }) {
  const t = useTranslations("events");
  const common = useTranslations("common");
  const client = useQueryClient();
  const stored = props.display?.presentation ?? null;
  const [locationId, setLocationId] = useState(props.display?.locationId ?? "");
  const [start, setStart] = useState(props.display ? localDateTimeText(props.display.startTime) : "");
  const [status, setStatus] = useState<(typeof STATUSES)[number]>(props.display?.status ?? "draft");
  const [onlineSale, setOnlineSale] = useState(props.display?.onlineSale ?? true);
  const [fields, setFields] = useState<PresentationFields>(presentationFields(stored));
  const set = <K extends keyof PresentationFields>(key: K, value: PresentationFields[K]) => setFields((f) => ({ ...f, [key]: value }));
  const save = useMutation({
    mutationFn: async () => {
      const input = { locationId, startTime: new Date(start), status, onlineSale, presentation: buildPresentation(fields, stored) };
      return props.display ? api.events.updateEvDisplay({ id: props.display.id, ...input }) : api.events.createEvDisplay({ eventId: props.event.id, ...input });
    },
    onSuccess: () => {
      void refreshEvents(client);
      toast.success(props.display ? common("messages.updated") : common("messages.created"));
      props.onClose();
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (locationId === "" || start === "") {
      toast.error(t("required"));
      return;
    }
    save.mutate();
  };
  const text = (key: "genre" | "author" | "seasonLabel" | "sceneLabel" | "priceTierLabel", label: string) => (
    <div className="field">
      <label htmlFor={`display-${key}`}>{label}</label>
      <input id={`display-${key}`} value={fields[key]} onChange={(e) => set(key, e.target.value)} />
    </div>
  );
  return (
    <form className="sheet-form" onSubmit={submit} data-display-form="">
      <div className="sheet-body">
        <div className="field">
          <label htmlFor="display-location">{t("display.location")}</label>
          <select id="display-location" value={locationId} required onChange={(e) => setLocationId(e.target.value)}>
            <option value="">{t("display.chooseLocation")}</option>
            {props.locations.map((l) => (
              <option key={l.id} value={l.id}>
                {l.name}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label htmlFor="display-start">{t("display.startTime")}</label>
          <input id="display-start" type="datetime-local" required value={start} onChange={(e) => setStart(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="display-status">{t("display.status")}</label>
          <select id="display-status" value={status} onChange={(e) => setStatus(e.target.value as (typeof STATUSES)[number])}>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {t(`status.${s}`)}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label className="check">
            <input type="checkbox" checked={onlineSale} onChange={(e) => setOnlineSale(e.target.checked)} />
            {t("display.onlineSale")}
          </label>
          <p className="field-hint">{props.event.onlineSale === false ? t("display.onlineSaleEventOff") : t("display.onlineSaleHint")}</p>
        </div>
        <div className="field">
          <label className="check">
            <input type="checkbox" checked={fields.unnumberedSeating} onChange={(e) => set("unnumberedSeating", e.target.checked)} />
            {t("display.unnumbered")}
          </label>
          <p className="field-hint">{t("display.unnumberedHint")}</p>
        </div>
        <fieldset className="form-grid">
          <legend>{t("display.presentation")}</legend>
          <p className="field-hint">{t("display.presentationHint")}</p>
          {text("genre", t("display.genre"))}
          {text("author", t("display.author"))}
          {text("seasonLabel", t("display.season"))}
          {text("sceneLabel", t("display.scene"))}
          {text("priceTierLabel", t("display.priceTier"))}
          <div className="field">
            <label htmlFor="display-duration">{t("display.duration")}</label>
            <input id="display-duration" type="number" min={1} step={1} value={fields.durationMinutes} onChange={(e) => set("durationMinutes", e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="display-doors">{t("display.doorsOpen")}</label>
            <input id="display-doors" type="number" min={0} step={1} value={fields.doorsOpenMinutes} onChange={(e) => set("doorsOpenMinutes", e.target.value)} />
          </div>
          <label className="check">
            <input type="checkbox" checked={fields.isPremiere} onChange={(e) => set("isPremiere", e.target.checked)} />
            {t("display.premiere")}
          </label>
        </fieldset>
      </div>
      <footer className="sheet-footer">
        <button type="button" className="btn" onClick={props.onClose}>
          {t("display.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={save.isPending}>
          {t("display.save")}
        </button>
      </footer>
    </form>
  );
}

// ---- Price zones ------------------------------------------------------------------------------------

export function PriceZonesSheet(props: { display: EvDisplayListItem | null; venueName: string; onClose: () => void }) {
  const t = useTranslations("events");
  const display = props.display;
  return (
    <SideSheet
      open={display !== null}
      onOpenChange={(open) => !open && props.onClose()}
      title={t("zones.title")}
      description={display ? t("zones.described", { start: localDateTimeText(display.startTime), venue: props.venueName }) : ""}
      marker="data-zones-sheet"
    >
      {display ? <PriceZones key={display.id} display={display} /> : null}
    </SideSheet>
  );
}

function PriceZones({ display }: { display: EvDisplayListItem }) {
  const t = useTranslations("events");
  const client = useQueryClient();
  const zones = useQuery({ queryKey: queryKey("events.listEvPriceZones", { displayId: display.id }), queryFn: () => api.events.listEvPriceZones({ displayId: display.id }) });
  const sections = useQuery({ queryKey: queryKey("events.listEvSections", { locationId: display.locationId }), queryFn: () => readEvents.listEvSections(display.locationId) });
  const [editing, setEditing] = useState<ZoneGroup | "new" | null>(null);
  const [deleting, setDeleting] = useState<ZoneGroup | null>(null);
  const order = (sections.data ?? []).map((s) => s.id);
  const groups = groupZones(zones.data ?? [], order);
  const scopeName = (scope: string | null) => (scope === null ? t("zones.wholeVenue") : (sections.data ?? []).find((s) => s.id === scope)?.title ?? scope);
  const remove = useMutation({
    mutationFn: (group: ZoneGroup) => api.events.deleteEvPriceZones({ ids: group.zoneIds }),
    onSuccess: () => {
      void refreshEvents(client);
      setDeleting(null);
    },
    onError: (error) => toast.error(messageOf(error)),
  });

  if (editing !== null) {
    return (
      <ZoneForm
        displayId={display.id}
        group={editing === "new" ? null : editing}
        groups={groups}
        scopes={[null, ...order]}
        scopeName={scopeName}
        onDone={() => setEditing(null)}
      />
    );
  }
  return (
    <div className="sheet-body" data-zone-groups="">
      {groups.length === 0 && !zones.isPending ? <p className="muted">{t("zones.empty")}</p> : null}
      <ul className="zone-list">
        {groups.map((g) => (
          <li key={g.key} className="zone-entry" data-zone-group={g.name}>
            <div>
              <strong>{g.name}</strong>
              <p className="zone-scopes">{g.scopes.map(scopeName).join(", ")}</p>
              <p className="zone-scopes">{t("zones.price", { basePrice: g.basePrice, currency: g.currency })}</p>
            </div>
            <div className="row-actions">
              <button type="button" className="icon-button" aria-label={t("zones.edit")} title={t("zones.edit")} onClick={() => setEditing(g)}>
                <Pencil size={15} aria-hidden="true" />
              </button>
              <button type="button" className="icon-button" aria-label={t("zones.delete")} title={t("zones.delete")} onClick={() => setDeleting(g)}>
                <Trash2 size={15} aria-hidden="true" />
              </button>
            </div>
          </li>
        ))}
      </ul>
      <button type="button" className="btn" onClick={() => setEditing("new")}>
        <Plus size={15} aria-hidden="true" />
        {t("zones.add")}
      </button>
      <ConfirmDialog
        open={deleting !== null}
        title={t("zones.confirmDelete")}
        description={deleting ? `${deleting.name} · ${deleting.scopes.map(scopeName).join(", ")}` : ""}
        stay={t("display.cancel")}
        go={t("zones.delete")}
        onStay={() => setDeleting(null)}
        onGo={() => deleting && remove.mutate(deleting)}
      />
    </div>
  );
}

function ZoneForm(props: { displayId: string; group: ZoneGroup | null; groups: readonly ZoneGroup[]; scopes: (string | null)[]; scopeName: (scope: string | null) => string; onDone: () => void }) {
  const t = useTranslations("events");
  const client = useQueryClient();
  const group = props.group;
  const [scopes, setScopes] = useState<(string | null)[]>(group?.scopes ?? []);
  const [name, setName] = useState(group?.name ?? "");
  const [basePrice, setBasePrice] = useState(group?.basePrice ?? "");
  const [currency, setCurrency] = useState(group?.currency ?? "RSD");
  const [taxLabel, setTaxLabel] = useState(group?.fiscalTaxLabel ?? "");
  const save = useMutation({
    mutationFn: (input: Parameters<typeof api.events.saveEvPriceZoneGroup>[0]) => api.events.saveEvPriceZoneGroup(input),
    onSuccess: () => {
      void refreshEvents(client);
      props.onDone();
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const chosen = props.scopes.filter((s) => scopes.includes(s));
    const outcome = zoneGroupSave(props.displayId, group, { scopes: chosen, name, basePrice, currency, fiscalTaxLabel: taxLabel === "" ? null : taxLabel });
    if (!outcome.ok) {
      toast.error(outcome.reason === "noScope" ? t("zones.pickSection") : t("required"));
      return;
    }
    save.mutate(outcome.input);
  };
  return (
    <form className="sheet-form" onSubmit={submit} data-zone-form="">
      <div className="sheet-body">
        <h3>{group ? t("zones.editTitle") : t("zones.newTitle")}</h3>
        <fieldset className="scope-list">
          <legend>{t("zones.appliesTo")}</legend>
          {props.scopes.map((scope) => {
            const taken = scopeTakenBy(props.groups, scope, group?.key ?? null);
            return (
              <label key={scope ?? "venue"} className="check">
                <input
                  type="checkbox"
                  disabled={taken !== undefined}
                  checked={scopes.includes(scope)}
                  onChange={(e) => setScopes((s) => (e.target.checked ? [...s, scope] : s.filter((x) => x !== scope)))}
                />
                {props.scopeName(scope)}
                {taken !== undefined ? t("zones.takenBy", { zone: taken }) : null}
              </label>
            );
          })}
        </fieldset>
        <div className="field">
          <label htmlFor="zone-name">{t("zones.name")}</label>
          <input id="zone-name" value={name} placeholder={t("zones.namePlaceholder")} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="zone-price">{t("zones.basePrice")}</label>
          <input id="zone-price" inputMode="decimal" value={basePrice} placeholder={t("zones.basePricePlaceholder")} onChange={(e) => setBasePrice(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="zone-currency">{t("zones.currency")}</label>
          <input id="zone-currency" value={currency} onChange={(e) => setCurrency(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="zone-tax">{t("zones.taxRate")}</label>
          <TaxLabelSelect id="zone-tax" value={taxLabel} onChange={setTaxLabel} unsetLabel={t("zones.sameAsEvent")} />
        </div>
      </div>
      <footer className="sheet-footer">
        <button type="button" className="btn" onClick={props.onDone}>
          {t("zones.back")}
        </button>
        <button type="submit" className="btn primary" disabled={save.isPending}>
          {t("zones.save")}
        </button>
      </footer>
    </form>
  );
}

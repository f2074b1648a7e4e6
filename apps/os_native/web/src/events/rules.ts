// Rules of the event screens that hold no state: occupancy, channels, the display status pill, the
// e-ticket presentation a display form sends, and price zones edited as groups.
import type { Tone } from "../blocks/parts";
import type { EventPresentation } from "../contract/shared";

export function occupancyPercent(sold: number, capacity: number | null | undefined): number | null {
  if (capacity === null || capacity === undefined || capacity <= 0) {
    return null;
  }
  return Math.min(100, Math.round((sold / capacity) * 100));
}

// Online and box office unless the display or its event is switched off for online sale.
export function sellsOnline(event: { onlineSale: boolean } | undefined, display: { onlineSale: boolean }): boolean {
  return display.onlineSale !== false && event?.onlineSale !== false;
}

export function statusTone(status: string): Tone {
  return status === "active" ? "ok" : status === "closed" ? "bad" : "neu";
}

// The start as the local date-time input writes it: "2026-03-05T19:30".
export function localDateTimeText(date: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}T${p(date.getHours())}:${p(date.getMinutes())}`;
}

// ---- E-ticket presentation -------------------------------------------------------------------------

export interface PresentationFields {
  genre: string;
  author: string;
  seasonLabel: string;
  sceneLabel: string;
  priceTierLabel: string;
  durationMinutes: string;
  doorsOpenMinutes: string;
  isPremiere: boolean;
  unnumberedSeating: boolean;
}

export function presentationFields(stored: EventPresentation | null | undefined): PresentationFields {
  return {
    genre: stored?.genre ?? "",
    author: stored?.author ?? "",
    seasonLabel: stored?.seasonLabel ?? "",
    sceneLabel: stored?.sceneLabel ?? "",
    priceTierLabel: stored?.priceTierLabel ?? "",
    durationMinutes: stored?.durationMinutes === undefined ? "" : String(stored.durationMinutes),
    doorsOpenMinutes: stored?.doorsOpenMinutes === undefined ? "" : String(stored.doorsOpenMinutes),
    isPremiere: stored?.isPremiere === true,
    unnumberedSeating: stored?.unnumberedSeating === true,
  };
}

// Texts trimmed and left out when blank, minutes as base-10 integers, the two flags only when set;
// the eyebrows and section notes have no fields here and come over from the stored presentation.
export function buildPresentation(fields: PresentationFields, stored: EventPresentation | null | undefined): EventPresentation | null {
  const out: EventPresentation = {};
  for (const key of ["genre", "author", "seasonLabel", "sceneLabel", "priceTierLabel"] as const) {
    const value = fields[key].trim();
    if (value !== "") {
      out[key] = value;
    }
  }
  for (const key of ["durationMinutes", "doorsOpenMinutes"] as const) {
    const value = fields[key].trim();
    if (value !== "") {
      const n = Number.parseInt(value, 10);
      if (Number.isFinite(n)) {
        out[key] = n;
      }
    }
  }
  if (fields.isPremiere) {
    out.isPremiere = true;
  }
  if (fields.unnumberedSeating) {
    out.unnumberedSeating = true;
  }
  for (const key of ["eyebrowLeft", "eyebrowRight"] as const) {
    if (stored?.[key] !== undefined) {
      out[key] = stored[key];
    }
  }
  const notes: NonNullable<EventPresentation["sectionNotes"]> = {};
  for (const [sectionId, note] of Object.entries(stored?.sectionNotes ?? {})) {
    const kept: { line1?: string; line2?: string } = {};
    if ((note.line1 ?? "").trim() !== "") {
      kept.line1 = note.line1!;
    }
    if ((note.line2 ?? "").trim() !== "") {
      kept.line2 = note.line2!;
    }
    if (kept.line1 !== undefined || kept.line2 !== undefined) {
      notes[sectionId] = kept;
    }
  }
  if (Object.keys(notes).length > 0) {
    out.sectionNotes = notes;
  }
  return Object.keys(out).length === 0 ? null : out;
}

// ---- Price zones as groups ------------------------------------------------------------------------

export interface PriceZone {
  id: string;
  sectionId: string | null;
  name: string;
  basePrice: string;
  fiscalTaxLabel: string | null;
  currency: string;
}

export interface ZoneGroup {
  key: string;
  name: string;
  basePrice: string;
  currency: string;
  fiscalTaxLabel: string | null;
  zoneIds: string[];
  // null is the whole venue.
  scopes: (string | null)[];
}

export function groupKey(zone: Pick<PriceZone, "name" | "basePrice" | "currency" | "fiscalTaxLabel">): string {
  return JSON.stringify([zone.name, zone.basePrice, zone.currency, zone.fiscalTaxLabel]);
}

// One group per equal name, base price, currency and tax label; the scopes in the venue's order,
// the whole venue first.
export function groupZones(zones: readonly PriceZone[], sectionOrder: readonly string[] = []): ZoneGroup[] {
  const groups = new Map<string, ZoneGroup>();
  for (const zone of zones) {
    const key = groupKey(zone);
    let group = groups.get(key);
    if (!group) {
      group = { key, name: zone.name, basePrice: zone.basePrice, currency: zone.currency, fiscalTaxLabel: zone.fiscalTaxLabel, zoneIds: [], scopes: [] };
      groups.set(key, group);
    }
    group.zoneIds.push(zone.id);
    group.scopes.push(zone.sectionId);
  }
  const rank = (scope: string | null) => (scope === null ? -1 : sectionOrder.indexOf(scope) === -1 ? sectionOrder.length : sectionOrder.indexOf(scope));
  for (const group of groups.values()) {
    group.scopes.sort((a, b) => rank(a) - rank(b));
  }
  return [...groups.values()];
}

// The zone name that prices a scope outside the group being edited, else undefined.
export function scopeTakenBy(groups: readonly ZoneGroup[], scope: string | null, editing: string | null): string | undefined {
  return groups.find((g) => g.key !== editing && g.scopes.includes(scope))?.name;
}

export interface ZoneForm {
  scopes: (string | null)[];
  name: string;
  basePrice: string;
  currency: string;
  fiscalTaxLabel: string | null;
}

export type ZoneSave =
  | { ok: true; input: { displayId: string; zoneIds: string[]; scopes: (string | null)[]; name: string; basePrice: string; fiscalTaxLabel: string | null; currency?: string } }
  | { ok: false; reason: "required" | "noScope" };

export function zoneGroupSave(displayId: string, group: ZoneGroup | null, form: ZoneForm): ZoneSave {
  const name = form.name.trim();
  const basePrice = form.basePrice.trim();
  if (name === "" || basePrice === "") {
    return { ok: false, reason: "required" };
  }
  if (form.scopes.length === 0) {
    return { ok: false, reason: "noScope" };
  }
  const currency = form.currency.trim();
  return {
    ok: true,
    input: {
      displayId,
      zoneIds: group ? [...group.zoneIds] : [],
      scopes: [...form.scopes],
      name,
      basePrice,
      fiscalTaxLabel: form.fiscalTaxLabel,
      ...(currency === "" ? {} : { currency }),
    },
  };
}

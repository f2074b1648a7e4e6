// What the event and venue sheets send, from the submitted form's fields, and the venue list's page
// searched and sorted in the browser.
import type { FormFields } from "../blocks/CrudPageLayout";
import type { Sort } from "../blocks/DataTable";
import type { EvLocationListItem } from "../contract/events.venues";

export interface EventInput {
  name: string;
  description?: string;
  fiscalTaxLabel: string | null;
  archived: boolean;
  onlineSale: boolean;
}

// Trimmed values; a blank description is left out, a blank tax label is null.
export function eventCreateInput(fields: FormFields): EventInput {
  const description = (fields.description ?? "").trim();
  return {
    name: (fields.name ?? "").trim(),
    ...(description === "" ? {} : { description }),
    fiscalTaxLabel: (fields.fiscalTaxLabel ?? "").trim() || null,
    archived: fields.archived === "on",
    onlineSale: fields.onlineSale === "on",
  };
}

export function eventUpdateInput(id: string, fields: FormFields): Omit<EventInput, "description"> & { id: string; description: string | null } {
  const { description, ...rest } = eventCreateInput(fields);
  return { id, ...rest, description: description ?? null };
}

export interface LocationInput {
  name: string;
  description?: string;
}

export function locationCreateInput(fields: FormFields): LocationInput {
  const description = (fields.description ?? "").trim();
  return { name: (fields.name ?? "").trim(), ...(description === "" ? {} : { description }) };
}

export function locationUpdateInput(id: string, fields: FormFields): { id: string; name: string; description: string | null } {
  const { name, description } = locationCreateInput(fields);
  return { id, name, description: description ?? null };
}

const collator = new Intl.Collator();

// The search (trimmed, any case, in the name or the description), the sort and the page, in the browser.
export function venuePage(all: readonly EvLocationListItem[], query: { search: string; sort: Sort | null; page: number; pageSize: number }) {
  const needle = query.search.trim().toLowerCase();
  const found = all.filter((v) => needle === "" || v.name.toLowerCase().includes(needle) || (v.description ?? "").toLowerCase().includes(needle));
  const sort = query.sort;
  if (sort) {
    const by: Record<string, (a: EvLocationListItem, b: EvLocationListItem) => number> = {
      name: (a, b) => collator.compare(a.name, b.name),
      sections: (a, b) => a.sectionCount - b.sectionCount,
      seats: (a, b) => a.seatCount - b.seatCount,
    };
    const compare = by[sort.id];
    if (compare) {
      found.sort((a, b) => (sort.desc ? -compare(a, b) : compare(a, b)));
    }
  }
  return { data: found.slice((query.page - 1) * query.pageSize, query.page * query.pageSize), total: found.length, page: query.page, pageSize: query.pageSize };
}


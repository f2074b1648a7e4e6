// The event screens' reads: online first, the synchronised copy when the server cannot be reached;
// and the dates of the lists in the interface locale.
import type { QueryClient } from "@tanstack/react-query";

import { api } from "../app/services";
import { refreshGroups } from "../banking/refresh";
import { onlineFirst } from "../core/connectivity";
import { formattingLocale } from "../i18n/locale";
import { localSync } from "../offline/services";
import { OfflineEvents, type EventsQuery } from "../offline/readModels/events";

export const offlineEvents = new OfflineEvents(localSync);

export const readEvents = {
  listEvents: (query: Required<Pick<EventsQuery, "page" | "pageSize" | "archived">> & { search?: string }) =>
    onlineFirst(
      () => api.events.listEvents({ page: String(query.page), pageSize: String(query.pageSize), archived: query.archived, ...(query.search ? { search: query.search } : {}) }),
      () => offlineEvents.listEvents(query),
    ),
  getEvent: (id: string) => onlineFirst(() => api.events.getEvent({ id }), () => offlineEvents.getEvent(id)),
  listEvDisplays: (eventId: string) => onlineFirst(() => api.events.listEvDisplays({ eventId }), () => offlineEvents.listEvDisplays(eventId)),
  listEvLocations: () => onlineFirst(() => api.events.listEvLocations({}), () => offlineEvents.listEvLocations()),
  getEvLocation: (id: string) => onlineFirst(() => api.events.getEvLocation({ id }), () => offlineEvents.getEvLocation(id)),
  listEvSections: (locationId: string) => onlineFirst(() => api.events.listEvSections({ locationId }), () => offlineEvents.listEvSections(locationId)),
  listEvSeats: (locationId: string) => onlineFirst(() => api.events.listEvSeats({ locationId }), () => offlineEvents.listEvSeats(locationId)),
};

// Every successful change drops the cached event reads so that lists and pages fetch again.
export function refreshEvents(client: QueryClient): Promise<void> {
  return refreshGroups(client, ["events"]);
}

export function numericDateTime(date: Date): string {
  return new Intl.DateTimeFormat(formattingLocale(), { day: "numeric", month: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
}

export function numericDate(date: Date): string {
  return new Intl.DateTimeFormat(formattingLocale(), { day: "numeric", month: "numeric", year: "numeric" }).format(date);
}

export function weekdayTime(date: Date): string {
  return new Intl.DateTimeFormat(formattingLocale(), { weekday: "short", hour: "2-digit", minute: "2-digit" }).format(date);
}

export function dayShortMonth(date: Date): string {
  return new Intl.DateTimeFormat(formattingLocale(), { day: "numeric", month: "short" }).format(date);
}

export function fullDateTime(date: Date): string {
  return new Intl.DateTimeFormat(formattingLocale(), { dateStyle: "full", timeStyle: "short" }).format(date);
}

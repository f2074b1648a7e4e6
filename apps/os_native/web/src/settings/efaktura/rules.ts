// The e-invoicing page's rules: the save's sent fields (the API key is
// write-only and goes only when changed) and the SEF synchronisation's default period.
import type { EfakturaSettings } from "../../contract/settings.integrations";
import { orNull } from "../fieldRules";

export type SefForm = {
  baseUrl: string;
  // Never pre-filled: typing replaces the stored key.
  apiKey: string;
  // The stored key is to be removed.
  clearKey: boolean;
};

export const EMPTY_SEF_FORM: SefForm = { baseUrl: "", apiKey: "", clearKey: false };

export function sefFormOf(settings: Pick<EfakturaSettings, "baseUrl">): SefForm {
  return { baseUrl: settings.baseUrl ?? "", apiKey: "", clearKey: false };
}

export interface SefUpdate {
  baseUrl: string | null;
  apiKey?: string | null;
}

export function sefSaveInput(values: SefForm, baseline: SefForm): SefUpdate {
  const input: SefUpdate = { baseUrl: orNull(values.baseUrl) };
  if (values.clearKey) {
    input.apiKey = null;
  } else if (values.apiKey.trim() !== baseline.apiKey.trim()) {
    input.apiKey = orNull(values.apiKey);
  }
  return input;
}

export const SEF_STATUSES = ["New", "Seen", "Approved", "Rejected", "Storno", "Deleted", "Cancelled"] as const;

// A calendar date in the page's time zone.
export function calendarDate(at: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

// From 720 hours back to today.
export function defaultSyncPeriod(now: Date): { dateFrom: string; dateTo: string } {
  return { dateFrom: calendarDate(new Date(now.getTime() - 720 * 3_600_000)), dateTo: calendarDate(now) };
}

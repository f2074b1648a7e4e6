// Rules of the manager area that hold without a screen: the registration-number check, the message
// keys of the service's refusals, the page's date texts, the row form's value reader, the raw APR
// group order, the feature ticks of a plan, the account input rules and the last-activity text.

export const REGISTRY_PAGE_SIZE = 20;
export const OPEN_DATA_POLL_MS = 5_000;
export const OPEN_DATA_WAIT_MS = 300_000;
export const ACCESS_REQUEST_PAGE_SIZE = 50;

// A matični broj is exactly 8 digits.
export function isRegistrationNumber(text: string): boolean {
  return /^\d{8}$/.test(text);
}

const APR_REASONS = ["not_configured", "invalid_registration_number", "quota_exhausted", "not_found", "inactive", "upstream_error"] as const;

// The message of an APR answer that was not ok; an unknown reason reads as the upstream one.
export function aprReasonKey(reason: string | undefined): string {
  const known = (APR_REASONS as readonly string[]).includes(reason ?? "") ? reason : "upstream_error";
  return `manager.aprLookup.error_${known}`;
}

type AccountCall = "create" | "update" | "remove" | "transfer";

const ACCOUNT_REASONS: Readonly<Record<AccountCall, Readonly<Record<string, string>>>> = {
  create: { email_exists: "manager.accountEmailExists", pib_not_confirmed: "manager.accountPibNotConfirmed", invalid_role: "manager.accountInvalidRole" },
  update: { email_exists: "manager.accountEmailExists", invalid_role: "manager.accountInvalidRole", owner_role_fixed: "manager.accountOwnerRoleFixed" },
  remove: { last_owner: "manager.accountRemoveLastOwner", self: "manager.accountRemoveSelf" },
  transfer: {},
};

const ACCOUNT_FALLBACK: Readonly<Record<AccountCall, string>> = {
  create: "manager.accountCreateError",
  update: "manager.accountSaveError",
  remove: "manager.accountRemoveError",
  transfer: "manager.ownerChangeError",
};

// The message of an account call's refusal; an access request's create knows no invalid_role.
export function accountReasonKey(call: AccountCall, reason: string | undefined, fromRequest = false): string {
  if (fromRequest && reason === "invalid_role") {
    return ACCOUNT_FALLBACK.create;
  }
  return ACCOUNT_REASONS[call][reason ?? ""] ?? ACCOUNT_FALLBACK[call];
}

// The message of a call that failed on the way (its message after ": ").
export function accountFailureKey(call: AccountCall): string {
  return ACCOUNT_FALLBACK[call];
}

function validDate(value: string | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") {
    return null;
  }
  const at = value instanceof Date ? value : new Date(value);
  return Number.isNaN(at.getTime()) ? null : at;
}

const two = (n: number) => String(n).padStart(2, "0");

// dd/mm/yyyy in local time; null for no or an invalid date.
export function slashDate(value: string | Date | null | undefined): string | null {
  const at = validDate(value);
  return at ? `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()}` : null;
}

// dd/mm/yyyy hh:mm in local time.
export function slashDateTime(value: string | Date | null | undefined): string | null {
  const at = validDate(value);
  return at ? `${slashDate(at)} ${two(at.getHours())}:${two(at.getMinutes())}` : null;
}

export const REGISTRY_TEXT_FIELDS = ["name", "registrationName", "companyRegistrationId", "street", "city", "postalCode", "country", "email", "bankAccount"] as const;
export type RegistryTextField = (typeof REGISTRY_TEXT_FIELDS)[number];
export type RegistryFields = { tin: string } & Record<RegistryTextField, string | null>;

// The row form's fields trimmed; an empty one is null.
export function registryFieldsOf(fields: Readonly<Record<string, string | undefined>>): RegistryFields {
  const out = { tin: (fields.tin ?? "").trim() } as RegistryFields;
  for (const key of REGISTRY_TEXT_FIELDS) {
    const value = (fields[key] ?? "").trim();
    out[key] = value === "" ? null : value;
  }
  return out;
}

// The register's raw groups by name, numbers compared as numbers ("2" before "10").
export function sortedAprGroups<V>(groups: Readonly<Record<string, V>>): [string, V][] {
  const collator = new Intl.Collator("en", { numeric: true });
  return Object.entries(groups).sort(([a], [b]) => collator.compare(a, b));
}

export function sourceKey(source: string | null | undefined): string {
  return source === "apr" ? "companyRegistry.sourceApr" : source === "csv" ? "companyRegistry.sourceCsv" : "companyRegistry.sourceManual";
}

export interface OrganisationFeature {
  id: string;
  enabled: boolean;
  source: string;
}

// Each feature's tick: the organisation's override when it has one, else whether the plan holds it.
export function ticksFor(featureIds: readonly string[], planFeatureIds: readonly string[], organisation: readonly OrganisationFeature[]): Record<string, boolean> {
  const overrides = new Map(organisation.filter((f) => f.source === "override").map((f) => [f.id, f.enabled]));
  return Object.fromEntries(featureIds.map((id) => [id, overrides.get(id) ?? planFeatureIds.includes(id)]));
}

// The toggles to send after a plan is saved: the ticks that differ from the starting state, in the
// features' order.
export function changedTicks(featureIds: readonly string[], start: Readonly<Record<string, boolean>>, now: Readonly<Record<string, boolean>>): { featureId: string; enabled: boolean }[] {
  return featureIds.filter((id) => Boolean(start[id]) !== Boolean(now[id])).map((id) => ({ featureId: id, enabled: Boolean(now[id]) }));
}

// The account forms' input rules.
export function validName(name: string): boolean {
  return name.trim().length >= 2;
}

export function validEmail(email: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email);
}

export function validPassword(password: string): boolean {
  return password.length >= 8;
}

// Initials: the first letters of the first two words, two letters of one word, else of the e-mail.
export function accountInitials(name: string, email: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  const source = words.length >= 2 ? [...words[0]!][0]! + [...words[1]!][0]! : words.length === 1 ? [...words[0]!].slice(0, 2).join("") : [...email].slice(0, 2).join("");
  return source.toUpperCase();
}

export type LastActivity =
  | { kind: "never" }
  | { kind: "now" }
  | { kind: "relative"; value: number; unit: "minute" | "hour" | "day" }
  | { kind: "date"; at: Date };

const MINUTE = 60_000;
const ACTIVE_NOW_MS = 10 * MINUTE;

function calendarDaysBetween(earlier: Date, later: Date): number {
  const a = Date.UTC(earlier.getFullYear(), earlier.getMonth(), earlier.getDate());
  const b = Date.UTC(later.getFullYear(), later.getMonth(), later.getDate());
  return Math.round((b - a) / 86_400_000);
}

// Under 10 minutes "now"; under an hour minutes; the same calendar day hours; under 30 calendar
// days days; else the date.
export function lastActivity(value: string | Date | null | undefined, now: Date): LastActivity {
  const at = validDate(value);
  if (!at) {
    return { kind: "never" };
  }
  const ago = now.getTime() - at.getTime();
  if (ago < ACTIVE_NOW_MS) {
    return { kind: "now" };
  }
  if (ago < 60 * MINUTE) {
    return { kind: "relative", value: -Math.floor(ago / MINUTE), unit: "minute" };
  }
  const days = calendarDaysBetween(at, now);
  if (days === 0) {
    return { kind: "relative", value: -Math.floor(ago / (60 * MINUTE)), unit: "hour" };
  }
  if (days < 30) {
    return { kind: "relative", value: -days, unit: "day" };
  }
  return { kind: "date", at };
}

// The text of a last activity in the formatting locale; never and now come from the catalog.
export function lastActivityText(activity: LastActivity, locale: string, messages: { never: string; now: string }): string {
  switch (activity.kind) {
    case "never":
      return messages.never;
    case "now":
      return messages.now;
    case "relative":
      return new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(activity.value, activity.unit);
    case "date":
      return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric" }).format(activity.at);
  }
}

// Value rules of the engagement and task screens. Money here is whole minor units (hundredths) of
// the engagement's currency; a billing period's invoice amount is decimal text in major units and
// goes through invoiceAmountMinor only, so the two never mix.
import type { QueryClient } from "@tanstack/react-query";

import type { Tone } from "../blocks/parts";
import type { InferInput } from "../contract/schema";
import type { engagementsProcs, tasksProcs } from "../contract/engagements";

export type EngagementInputValue = InferInput<(typeof engagementsProcs)["create"]["input"]>;
export type TaskInputValue = InferInput<(typeof tasksProcs)["create"]["input"]>;
export type TaskListInput = NonNullable<InferInput<(typeof tasksProcs)["list"]["input"]>>;

export const ENGAGEMENT_LIST_LIMIT = 500;
export const ENGAGEMENT_PAGE = 20;
export const TASK_PAGE = 50;
export const SECTION_LIMIT = 200;
export const REFERENCE_FRESH_MS = 5 * 60_000;
export const MAX_LOGGED_MINUTES = 1440;

function numberLocale(locale: string): string {
  return locale === "sr" || locale.startsWith("sr") ? "sr-Latn" : "en";
}

// "1.500,00 RSD"; "—" for null.
export function formatMinorAmount(amount: number | null | undefined, currency = "RSD", locale = "sr"): string {
  if (amount === null || amount === undefined) {
    return "—";
  }
  const text = new Intl.NumberFormat(numberLocale(locale), { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(amount / 100);
  return `${text} ${currency}`;
}

// "1.234,56" and "1,234.56" are 123456: the later of "," and "." is the decimal mark.
export function parseMinorAmount(text: string): number | null {
  const bare = text.replace(/\s+/g, "");
  if (bare === "") {
    return null;
  }
  const mark = bare.lastIndexOf(",") > bare.lastIndexOf(".") ? "," : ".";
  const other = mark === "," ? "." : ",";
  const normal = bare.split(other).join("").replace(mark, ".");
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(normal)) {
    return null;
  }
  const value = Number(normal);
  if (!Number.isFinite(value) || value < 0) {
    return null;
  }
  return Math.round(value * 100);
}

// The form's text of an amount: "1500" when whole, else "1500,50".
export function minorAmountToText(amount: number | null | undefined): string {
  if (amount === null || amount === undefined) {
    return "";
  }
  return amount % 100 === 0 ? String(amount / 100) : (amount / 100).toFixed(2).replace(".", ",");
}

// A period's invoice amount (decimal text in major units) as minor units.
export function invoiceAmountMinor(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === "") {
    return null;
  }
  const value = Number(text);
  return Number.isFinite(value) ? Math.round(value * 100) : null;
}

// Minutes as hours with at most two fraction digits: 90 is "1,5".
export function formatHours(minutes: number | null | undefined, locale = "sr"): string {
  return new Intl.NumberFormat(numberLocale(locale), { maximumFractionDigits: 2 }).format((minutes ?? 0) / 60);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

// "2026-03-05" is "05/03/2026"; another text that parses as a time goes through the shared form; a
// text that does not is shown as sent.
export function formatIsoDate(value: string | Date | null | undefined): string {
  if (value === null || value === undefined || value === "") {
    return "—";
  }
  if (typeof value === "string") {
    const parts = value.split("-");
    if (parts.length === 3 && /^\d{4}$/.test(parts[0]!) && /^\d{1,2}$/.test(parts[1]!) && /^\d{1,2}$/.test(parts[2]!)) {
      return `${parts[2]}/${parts[1]}/${parts[0]}`;
    }
  }
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) {
    return typeof value === "string" ? value : "—";
  }
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`;
}

export function todayIsoDate(now: Date = new Date()): string {
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

// Whole calendar days from today's local date to the date; null for no date.
export function daysUntil(date: string | null | undefined, now: Date = new Date()): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? "");
  if (!m) {
    return null;
  }
  const target = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((target - today) / 86_400_000);
}

export type RenewalBadge = { kind: "overdue"; tone: Tone } | { kind: "in"; tone: Tone; days: number } | null;

// Overdue below 0; a warning up to 14 days; information up to 30; no badge beyond.
export function renewalBadge(days: number | null): RenewalBadge {
  if (days === null || days > 30) {
    return null;
  }
  if (days < 0) {
    return { kind: "overdue", tone: "bad" };
  }
  return { kind: "in", tone: days <= 14 ? "warn" : "info", days };
}

// The included-hours tile: bad once used reaches included, a warning from 80 %.
export function usageTone(usedMinutes: number, includedMinutes: number): Tone | null {
  if (includedMinutes <= 0) {
    return usedMinutes > 0 ? "bad" : null;
  }
  if (usedMinutes >= includedMinutes) {
    return "bad";
  }
  return usedMinutes >= includedMinutes * 0.8 ? "warn" : null;
}

export type EngagementType = "project" | "recurring" | "license";
export type EngagementStatus = "draft" | "active" | "paused" | "completed" | "cancelled";
export type BillingModel = "none" | "fixed" | "periodic" | "per_unit" | "hourly";
export type BillingPeriod = "monthly" | "quarterly" | "yearly";

export const STATUS_TONES: Readonly<Record<EngagementStatus, Tone>> = { draft: "neu", active: "ok", paused: "warn", completed: "info", cancelled: "bad" };
export const PERIOD_STATUS_TONES: Readonly<Record<string, Tone>> = { pending: "warn", drafted: "info", issued: "ok", skipped: "neu" };

export interface Transition {
  to: EngagementStatus;
  // The menu label's key under "actions".
  action: "activate" | "pause" | "resume" | "complete" | "cancel" | "reopen";
}

const TRANSITIONS: Readonly<Record<EngagementStatus, readonly Transition[]>> = {
  draft: [
    { to: "active", action: "activate" },
    { to: "cancelled", action: "cancel" },
  ],
  active: [
    { to: "paused", action: "pause" },
    { to: "completed", action: "complete" },
    { to: "cancelled", action: "cancel" },
  ],
  paused: [
    { to: "active", action: "resume" },
    { to: "completed", action: "complete" },
    { to: "cancelled", action: "cancel" },
  ],
  completed: [{ to: "active", action: "reopen" }],
  cancelled: [{ to: "draft", action: "reopen" }],
};

export function transitionsOf(status: EngagementStatus): readonly Transition[] {
  return TRANSITIONS[status];
}

// Closing an engagement with open tasks asks first and then forces.
export function needsCloseConfirmation(to: EngagementStatus, openTasks: number): boolean {
  return (to === "completed" || to === "cancelled") && openTasks > 0;
}

export function hasPeriod(model: BillingModel): boolean {
  return model === "periodic" || model === "per_unit";
}

// Periodic for billing: a periodic or per-unit model with a period set.
export function isPeriodic(e: { billingModel: BillingModel; billingPeriod: BillingPeriod | null }): boolean {
  return hasPeriod(e.billingModel) && e.billingPeriod !== null;
}

export function hasBaseAmount(model: BillingModel): boolean {
  return model === "fixed" || model === "periodic" || model === "per_unit";
}

// The form's texts, one per field.
export interface EngagementFields {
  customerId: string;
  type: EngagementType;
  name: string;
  description: string;
  categoryId: string;
  ownerUserId: string;
  startDate: string;
  endDate: string;
  contractRef: string;
  billingModel: BillingModel;
  billingPeriod: BillingPeriod | "";
  baseAmount: string;
  quantity: string;
  includedHours: string;
  overageRate: string;
  nextBillingDate: string;
  renewalDate: string;
  autoRenew: boolean;
  invoiceItemId: string;
}

export function newEngagementFields(customerId: string, today: string): EngagementFields {
  return {
    customerId,
    type: "recurring",
    name: "",
    description: "",
    categoryId: "",
    ownerUserId: "",
    startDate: today,
    endDate: "",
    contractRef: "",
    billingModel: "periodic",
    billingPeriod: "monthly",
    baseAmount: "",
    quantity: "",
    includedHours: "",
    overageRate: "",
    nextBillingDate: "",
    renewalDate: "",
    autoRenew: false,
    invoiceItemId: "",
  };
}

export interface EngagementLike {
  customerId: string;
  type: EngagementType;
  name: string;
  description: string | null;
  categoryId: string | null;
  ownerUserId: string | null;
  startDate: string;
  endDate: string | null;
  contractRef: string | null;
  billingModel: BillingModel;
  billingPeriod: BillingPeriod | null;
  baseAmount: number | null;
  quantity: number | null;
  includedMinutes: number | null;
  overageRate: number | null;
  nextBillingDate: string | null;
  renewalDate: string | null;
  autoRenew: boolean;
  invoiceItemId: string | null;
}

export function engagementFields(e: EngagementLike): EngagementFields {
  return {
    customerId: e.customerId,
    type: e.type,
    name: e.name,
    description: e.description ?? "",
    categoryId: e.categoryId ?? "",
    ownerUserId: e.ownerUserId ?? "",
    startDate: e.startDate,
    endDate: e.endDate ?? "",
    contractRef: e.contractRef ?? "",
    billingModel: e.billingModel,
    billingPeriod: e.billingPeriod ?? "",
    baseAmount: minorAmountToText(e.baseAmount),
    quantity: e.quantity === null ? "" : String(e.quantity),
    includedHours: e.includedMinutes === null ? "" : String(e.includedMinutes / 60).replace(".", ","),
    overageRate: minorAmountToText(e.overageRate),
    nextBillingDate: e.nextBillingDate ?? "",
    renewalDate: e.renewalDate ?? "",
    autoRenew: e.autoRenew,
    invoiceItemId: e.invoiceItemId ?? "",
  };
}

const TYPE_DEFAULTS: Readonly<Record<EngagementType, { model: BillingModel; period?: BillingPeriod }>> = {
  project: { model: "fixed" },
  recurring: { model: "periodic", period: "monthly" },
  license: { model: "per_unit", period: "yearly" },
};

// A type chosen on a new engagement brings its billing; a project keeps the period it had.
export function withType(fields: EngagementFields, type: EngagementType, isNew: boolean): EngagementFields {
  if (!isNew) {
    return { ...fields, type };
  }
  const d = TYPE_DEFAULTS[type];
  return { ...fields, type, billingModel: d.model, billingPeriod: d.period ?? fields.billingPeriod };
}

function trimmedOrNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

// "1,5" hours are 90 minutes; empty, not a number or negative is null.
export function includedMinutesOf(text: string): number | null {
  const t = text.trim();
  if (t === "") {
    return null;
  }
  const value = Number(t.replace(",", "."));
  return Number.isFinite(value) && value >= 0 ? Math.round(value * 60) : null;
}

// A licence needs its renewal date; every engagement needs a customer and a name.
export function engagementRefusal(fields: EngagementFields): "customer" | "renewal" | null {
  if (fields.customerId === "") {
    return "customer";
  }
  if (fields.type === "license" && fields.renewalDate.trim() === "") {
    return "renewal";
  }
  return null;
}

export function engagementInput(f: EngagementFields): EngagementInputValue {
  const periodic = hasPeriod(f.billingModel);
  const quantityText = f.quantity.trim().replace(",", ".");
  const quantity = f.billingModel === "per_unit" && quantityText !== "" && Number.isFinite(Number(quantityText)) ? Math.max(0, Math.round(Number(quantityText))) : null;
  return {
    customerId: f.customerId,
    type: f.type,
    name: f.name.trim(),
    description: trimmedOrNull(f.description),
    categoryId: f.categoryId === "" ? null : f.categoryId,
    ownerUserId: f.ownerUserId === "" ? null : f.ownerUserId,
    startDate: f.startDate,
    endDate: f.endDate === "" ? null : f.endDate,
    contractRef: trimmedOrNull(f.contractRef),
    billingModel: f.billingModel,
    billingPeriod: periodic && f.billingPeriod !== "" ? f.billingPeriod : null,
    baseAmount: hasBaseAmount(f.billingModel) ? parseMinorAmount(f.baseAmount) : null,
    quantity,
    includedMinutes: periodic ? includedMinutesOf(f.includedHours) : null,
    overageRate: parseMinorAmount(f.overageRate),
    nextBillingDate: periodic && f.nextBillingDate !== "" ? f.nextBillingDate : null,
    renewalDate: f.renewalDate === "" ? null : f.renewalDate,
    autoRenew: f.autoRenew,
    invoiceItemId: f.invoiceItemId === "" ? null : f.invoiceItemId,
  };
}

// ---- Tasks -----------------------------------------------------------------------------------------

export type TaskFilter = "mine" | "open" | "overdue" | "urgent" | "all";
export const TASK_FILTERS: readonly TaskFilter[] = ["mine", "open", "overdue", "urgent", "all"];

export function taskQuery(filter: TaskFilter, search: string): TaskListInput {
  const base: TaskListInput = { ...(search.trim() === "" ? {} : { search: search.trim() }), limit: ENGAGEMENT_LIST_LIMIT };
  switch (filter) {
    case "mine":
      return { ...base, assigneeId: "me", open: true };
    case "open":
      return { ...base, open: true };
    case "overdue":
      return { ...base, due: "overdue" };
    case "urgent":
      return { ...base, priority: "urgent", open: true };
    case "all":
      return base;
  }
}

export type TaskBilling = "included" | "extra" | "internal";

// Unchosen billing is "included" on an engagement and "extra" directly for the customer.
export function taskBilling(chosen: TaskBilling | "", engagementId: string): TaskBilling {
  return chosen !== "" ? chosen : engagementId !== "" ? "included" : "extra";
}

export function isOpenTask(status: string): boolean {
  return status !== "done" && status !== "cancelled";
}

// Hours (a comma accepted) times 60 rounded, plus the minutes rounded; empty counts 0. NaN when unreadable.
export function loggedMinutes(hours: string, minutes: string): number {
  const h = hours.trim() === "" ? 0 : Number(hours.trim().replace(",", "."));
  const m = minutes.trim() === "" ? 0 : Number(minutes.trim());
  return Math.round(h * 60) + Math.round(m);
}

export function canLog(minutes: number): boolean {
  return Number.isFinite(minutes) && minutes > 0 && minutes <= MAX_LOGGED_MINUTES;
}

// After every change: the engagement, task and invoice lists are read again.
export function dropWorkQueries(client: QueryClient): Promise<void> {
  return client.invalidateQueries({
    predicate: (q) => {
      const head = q.queryKey[0];
      if (!Array.isArray(head)) {
        return false;
      }
      return head[0] === "engagements" || head[0] === "tasks" || (head[0] === "pos" && head[1] === "listInvoices");
    },
  });
}

export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

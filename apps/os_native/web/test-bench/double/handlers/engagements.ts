// The double's engagements, tasks and logged time. Money is whole minor units; a period's invoice
// amount is decimal text in major units. The preview is computed from the engagement, its tasks and
// its unbilled time; a test can script any part of one engagement's preview (its blocked reason, say)
// through the outcomes control, keyed by the engagement's id. Closing with open tasks needs force.
import type { Engagement, Task, TimeEntry } from "../../../src/contract/engagements";
import type { contract } from "../../../src/contract/index";
import type { InferInput } from "../../../src/contract/schema";
import type { HandlerContext, Handlers } from "../server";
import type { Row, Store } from "../state";

type Types = NonNullable<(typeof contract)["_types"]>;

export const ENGAGEMENT_ROWS = "engagements";
const TASK_ROWS = "tasks";
const TIME_ROWS = "timeEntries";
const PERIOD_ROWS = "engagementPeriods";
const SETTINGS_ROWS = "engagementSettings";

export interface EngagementRow extends Row {
  customerId: string;
  customerName: string;
  categoryId: string | null;
  type: string;
  name: string;
  description: string | null;
  status: string;
  ownerUserId: string | null;
  startDate: string;
  endDate: string | null;
  contractRef: string | null;
  billingModel: string;
  billingPeriod: string | null;
  currency: string;
  baseAmount: number | null;
  quantity: number | null;
  includedMinutes: number | null;
  overageRate: number | null;
  nextBillingDate: string | null;
  renewalDate: string | null;
  autoRenew: boolean;
  invoiceItemId: string | null;
  archivedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface TaskRow extends Row {
  customerId: string;
  engagementId: string | null;
  title: string;
  description: string | null;
  status: string;
  priority: string;
  assigneeUserId: string | null;
  dueDate: string | null;
  billing: string;
  pricing: string | null;
  fixedAmount: number | null;
  hourlyRate: number | null;
  completedAt: string | null;
  billedInPeriodId: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface TimeRow extends Row {
  taskId: string;
  userId: string;
  date: string;
  minutes: number;
  note: string | null;
  billedInPeriodId: string | null;
  createdAt: string;
}

interface PeriodRow extends Row {
  engagementId: string;
  periodStart: string;
  periodEnd: string;
  usageStart: string | null;
  usageEnd: string | null;
  status: string;
  invoiceId: string | null;
  invoiceState: string | null;
  invoiceAmount: string | null;
  baseAmount: number;
  includedMinutes: number;
  usedMinutes: number;
  overageMinutes: number;
  extraAmount: number;
  createdAt: string;
}

const MEMBERS: Readonly<Record<string, string>> = { "user-work": "Vuk Radnik", "user-work-2": "Petra Saradnica" };
const MONTHS: Readonly<Record<string, number>> = { monthly: 1, quarterly: 3, yearly: 12 };
const TRANSITIONS: Readonly<Record<string, readonly string[]>> = {
  draft: ["active", "cancelled"],
  active: ["paused", "completed", "cancelled"],
  paused: ["active", "completed", "cancelled"],
  completed: ["active"],
  cancelled: ["draft"],
};
const BLOCKED_MESSAGES: Readonly<Record<string, string>> = {
  not_billable: "The engagement is not active",
  already_drafted: "This period already has an invoice",
  nothing_to_bill: "There is nothing to bill",
  no_invoice_item: "The engagement has no invoice article",
  invoice_item_no_vat: "The invoice article has no VAT rate",
};

function store(ctx: HandlerContext): Store {
  if (ctx.organisation === null) {
    ctx.fail("FORBIDDEN");
  }
  return ctx.store;
}

const engagementsOf = (s: Store) => s.collection<EngagementRow>(ENGAGEMENT_ROWS);
const tasksOf = (s: Store) => s.collection<TaskRow>(TASK_ROWS);
const timeOf = (s: Store) => s.collection<TimeRow>(TIME_ROWS);
const periodsOf = (s: Store) => s.collection<PeriodRow>(PERIOD_ROWS);

function today(ctx: HandlerContext): string {
  return ctx.clock.now().toISOString().slice(0, 10);
}

function addDays(date: string, days: number): string {
  const d = new Date(`${date}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

function addMonths(date: string, months: number): string {
  const d = new Date(`${date}T12:00:00Z`);
  d.setUTCMonth(d.getUTCMonth() + months);
  return d.toISOString().slice(0, 10);
}

function partnerName(s: Store, id: string): string | null {
  const row = s.collection("partners").get(id) as { name?: string } | undefined;
  return row?.name ?? null;
}

function productName(s: Store, id: string | null): string | null {
  if (id === null) {
    return null;
  }
  const row = s.collection("products").get(id) as { name?: string } | undefined;
  return row?.name ?? null;
}

function categoryOf(s: Store, id: string | null): { name: string | null; color: string | null } {
  const row = id === null ? undefined : (s.collection("terms").get(id) as { name?: string; color?: string | null } | undefined);
  return { name: row?.name ?? null, color: row?.color ?? null };
}

const isOpen = (t: TaskRow) => t.status !== "done" && t.status !== "cancelled";
const periodic = (e: EngagementRow) => (e.billingModel === "periodic" || e.billingModel === "per_unit") && e.billingPeriod !== null;

function monthlyValue(e: EngagementRow): number | null {
  if (!periodic(e) || e.baseAmount === null) {
    return null;
  }
  const units = e.billingModel === "per_unit" ? (e.quantity ?? 0) : 1;
  return Math.round((e.baseAmount * units) / MONTHS[e.billingPeriod!]!);
}

function engagementView(s: Store, e: EngagementRow): InferInput<typeof Engagement> {
  const category = categoryOf(s, e.categoryId);
  return {
    ...e,
    categoryName: category.name,
    categoryColor: category.color,
    ownerName: e.ownerUserId === null ? null : (MEMBERS[e.ownerUserId] ?? e.ownerUserId),
    invoiceItemName: productName(s, e.invoiceItemId),
    openTasks: [...tasksOf(s).values()].filter((t) => t.engagementId === e.id && isOpen(t)).length,
    monthlyValue: monthlyValue(e),
  } as InferInput<typeof Engagement>;
}

function loggedOn(s: Store, taskId: string): number {
  return [...timeOf(s).values()].filter((t) => t.taskId === taskId).reduce((sum, t) => sum + t.minutes, 0);
}

function taskView(s: Store, t: TaskRow): InferInput<typeof Task> {
  const engagement = t.engagementId === null ? undefined : engagementsOf(s).get(t.engagementId);
  return {
    ...t,
    customerName: partnerName(s, t.customerId) ?? "",
    engagementName: engagement?.name ?? null,
    assigneeName: t.assigneeUserId === null ? null : (MEMBERS[t.assigneeUserId] ?? t.assigneeUserId),
    loggedMinutes: loggedOn(s, t.id),
  } as InferInput<typeof Task>;
}

function timeView(s: Store, t: TimeRow): InferInput<typeof TimeEntry> {
  return { ...t, taskTitle: tasksOf(s).get(t.taskId)?.title ?? "", userName: MEMBERS[t.userId] ?? null };
}

function engagementOf(ctx: HandlerContext, id: string): EngagementRow {
  return engagementsOf(store(ctx)).get(id) ?? ctx.fail("NOT_FOUND", "Engagement not found");
}

function taskOf(ctx: HandlerContext, id: string): TaskRow {
  return tasksOf(store(ctx)).get(id) ?? ctx.fail("NOT_FOUND", "Task not found");
}

// The period the next draft is for and the usage window it bills in arrears.
function periodWindow(ctx: HandlerContext, e: EngagementRow, periodStart?: string) {
  if (!periodic(e)) {
    const day = periodStart ?? today(ctx);
    return { periodStart: day, periodEnd: day, usageStart: null, usageEnd: null };
  }
  const months = MONTHS[e.billingPeriod!]!;
  const start = periodStart ?? e.nextBillingDate ?? e.startDate;
  const usageStart = addMonths(start, -months);
  return { periodStart: start, periodEnd: addDays(addMonths(start, months), -1), usageStart: usageStart < e.startDate ? null : usageStart, usageEnd: usageStart < e.startDate ? null : addDays(start, -1) };
}

function unbilledTime(s: Store, e: EngagementRow): (TimeRow & { task: TaskRow })[] {
  return [...timeOf(s).values()]
    .map((t) => ({ ...t, task: tasksOf(s).get(t.taskId)! }))
    .filter((t) => t.task !== undefined && t.task.engagementId === e.id && t.billedInPeriodId === null);
}

function preview(ctx: HandlerContext, e: EngagementRow, periodStart?: string) {
  const s = store(ctx);
  const window = periodWindow(ctx, e, periodStart);
  const lines: { kind: string; name: string; taskId: string | null; quantity: number; unit: string | null; unitPrice: number; total: number; minutes: number | null }[] = [];
  const warnings: { code: string; taskId: string | null }[] = [];
  const time = unbilledTime(s, e);
  const includedTime = time.filter((t) => t.task.billing === "included");
  const usedMinutes = includedTime.reduce((sum, t) => sum + t.minutes, 0);
  const includedMinutes = e.includedMinutes ?? 0;
  const overageMinutes = periodic(e) ? Math.max(0, usedMinutes - includedMinutes) : 0;
  const alreadyPeriod = [...periodsOf(s).values()].find((p) => p.engagementId === e.id && p.periodStart === window.periodStart);
  if (e.billingModel === "fixed" || periodic(e)) {
    if (e.baseAmount === null) {
      warnings.push({ code: "missing_base_amount", taskId: null });
    } else if (periodic(e) || ![...periodsOf(s).values()].some((p) => p.engagementId === e.id)) {
      const quantity = e.billingModel === "per_unit" ? (e.quantity ?? 0) : 1;
      lines.push({ kind: "base", name: e.name, taskId: null, quantity, unit: null, unitPrice: e.baseAmount, total: e.baseAmount * quantity, minutes: null });
    }
  }
  const hourlyMinutes = e.billingModel === "hourly" ? usedMinutes : overageMinutes;
  if (hourlyMinutes > 0) {
    if (e.overageRate === null) {
      warnings.push({ code: "missing_rate", taskId: null });
    } else {
      lines.push({ kind: "time", name: e.name, taskId: null, quantity: hourlyMinutes / 60, unit: "h", unitPrice: e.overageRate, total: Math.round((hourlyMinutes / 60) * e.overageRate), minutes: hourlyMinutes });
    }
  }
  for (const task of [...tasksOf(s).values()].filter((t) => t.engagementId === e.id && t.billing === "extra" && t.status === "done" && t.billedInPeriodId === null)) {
    if (task.pricing === "fixed" && task.fixedAmount !== null) {
      lines.push({ kind: "extra", name: task.title, taskId: task.id, quantity: 1, unit: null, unitPrice: task.fixedAmount, total: task.fixedAmount, minutes: null });
      continue;
    }
    const minutes = time.filter((t) => t.taskId === task.id).reduce((sum, t) => sum + t.minutes, 0);
    const rate = task.hourlyRate ?? e.overageRate;
    if (minutes > 0 && rate === null) {
      warnings.push({ code: "missing_rate", taskId: task.id });
    } else if (minutes > 0 && rate !== null) {
      lines.push({ kind: "extra", name: task.title, taskId: task.id, quantity: minutes / 60, unit: "h", unitPrice: rate, total: Math.round((minutes / 60) * rate), minutes });
    }
  }
  let blockedReason: string | null = null;
  if (e.status !== "active") {
    blockedReason = "not_billable";
  } else if (alreadyPeriod && alreadyPeriod.invoiceId !== null) {
    blockedReason = "already_drafted";
  } else if (e.invoiceItemId === null) {
    blockedReason = "no_invoice_item";
  } else if (lines.length === 0) {
    blockedReason = "nothing_to_bill";
  }
  const computed = {
    ...window,
    lines,
    total: lines.reduce((sum, l) => sum + l.total, 0),
    currency: e.currency,
    usedMinutes,
    includedMinutes,
    overageMinutes,
    warnings,
    blockedReason,
    existingPeriodId: alreadyPeriod?.id ?? null,
    existingInvoiceId: alreadyPeriod?.invoiceId ?? null,
  };
  const scripted = ctx.directory.scriptedFor("engagements.previewPeriod", { id: e.id });
  return scripted?.answer && typeof scripted.answer === "object" ? { ...computed, ...(scripted.answer as object) } : computed;
}

function usageOf(ctx: HandlerContext, e: EngagementRow) {
  if (!periodic(e) || e.includedMinutes === null) {
    return null;
  }
  const window = periodWindow(ctx, e);
  const windowStart = window.usageStart ?? e.startDate;
  const windowEnd = window.usageEnd ?? window.periodEnd;
  const usedMinutes = unbilledTime(store(ctx), e)
    .filter((t) => t.task.billing === "included")
    .reduce((sum, t) => sum + t.minutes, 0);
  return { windowStart, windowEnd, usedMinutes, includedMinutes: e.includedMinutes };
}

type EngagementInputValue = Partial<Omit<EngagementRow, "id">>;

function engagementFields(input: Record<string, unknown>): EngagementInputValue {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(input)) {
    if (value !== undefined && key !== "id") {
      out[key] = value;
    }
  }
  return out as EngagementInputValue;
}

const BILLING_FIELDS = ["customerId", "engagementId", "billing", "pricing", "fixedAmount", "hourlyRate"] as const;

export const engagementHandlers: Handlers<Types> = {
  engagements: {
    list: (input, ctx) => {
      const s = store(ctx);
      const needle = (input?.search ?? "").trim().toLowerCase();
      const now = today(ctx);
      const within = input?.renewalWithinDays;
      const found = [...engagementsOf(s).values()].filter(
        (e) =>
          (input?.includeArchived === true || e.archivedAt === null) &&
          (input?.customerId === undefined || e.customerId === input.customerId) &&
          (input?.type === undefined || e.type === input.type) &&
          (input?.status === undefined || e.status === input.status) &&
          (input?.categoryId === undefined || e.categoryId === input.categoryId) &&
          (needle === "" || e.name.toLowerCase().includes(needle) || e.customerName.toLowerCase().includes(needle) || (e.contractRef ?? "").toLowerCase().includes(needle)) &&
          (within === undefined || (e.renewalDate !== null && e.renewalDate <= addDays(now, within))),
      );
      const offset = input?.offset ?? 0;
      const limit = input?.limit ?? 50;
      return { items: found.slice(offset, offset + limit).map((e) => engagementView(s, e)), total: found.length };
    },
    get: (input, ctx) => {
      const s = store(ctx);
      const e = engagementOf(ctx, input.id);
      const taskCounts: Record<string, number> = {};
      for (const t of tasksOf(s).values()) {
        if (t.engagementId === e.id) {
          taskCounts[t.status] = (taskCounts[t.status] ?? 0) + 1;
        }
      }
      const periods = [...periodsOf(s).values()]
        .filter((p) => p.engagementId === e.id)
        .reverse()
        .map(({ engagementId: _own, ...period }) => period);
      const unbilledMinutes = unbilledTime(s, e).reduce((sum, t) => sum + t.minutes, 0);
      return { engagement: engagementView(s, e), taskCounts, usage: usageOf(ctx, e), periods, unbilledMinutes };
    },
    create: (input, ctx) => {
      const s = store(ctx);
      const customerName = partnerName(s, input.customerId) ?? ctx.fail("NOT_FOUND", "Customer not found");
      if (input.type === "license" && !input.renewalDate) {
        ctx.refuse("A licence needs a renewal date");
      }
      const at = ctx.clock.now().toISOString();
      const row = {
        customerName,
        categoryId: null,
        description: null,
        status: "active",
        ownerUserId: null,
        endDate: null,
        contractRef: null,
        billingModel: "none",
        billingPeriod: null,
        currency: "RSD",
        baseAmount: null,
        quantity: null,
        includedMinutes: null,
        overageRate: null,
        nextBillingDate: null,
        renewalDate: null,
        autoRenew: false,
        invoiceItemId: null,
        archivedAt: null,
        createdAt: at,
        updatedAt: at,
        ...engagementFields(input),
        id: s.newId("eng"),
      } as EngagementRow;
      engagementsOf(s).set(row.id, row);
      return engagementView(s, row);
    },
    update: (input, ctx) => {
      const s = store(ctx);
      const e = engagementOf(ctx, input.id);
      const next = { ...e, ...engagementFields(input), updatedAt: ctx.clock.now().toISOString() } as EngagementRow;
      next.customerName = partnerName(s, next.customerId) ?? e.customerName;
      if (next.type === "license" && !next.renewalDate) {
        ctx.refuse("A licence needs a renewal date");
      }
      engagementsOf(s).set(e.id, next);
      return engagementView(s, next);
    },
    setStatus: (input, ctx) => {
      const s = store(ctx);
      const e = engagementOf(ctx, input.id);
      if (!TRANSITIONS[e.status]?.includes(input.status)) {
        ctx.fail("CONFLICT", `An engagement cannot go from ${e.status} to ${input.status}`);
      }
      const open = [...tasksOf(s).values()].filter((t) => t.engagementId === e.id && isOpen(t)).length;
      if ((input.status === "completed" || input.status === "cancelled") && open > 0 && input.force !== true) {
        ctx.fail("CONFLICT", `The engagement has ${open} open tasks`);
      }
      const next = { ...e, status: input.status, updatedAt: ctx.clock.now().toISOString() };
      engagementsOf(s).set(e.id, next);
      return engagementView(s, next);
    },
    archive: (input, ctx) => {
      const s = store(ctx);
      const e = engagementOf(ctx, input.id);
      const next = { ...e, archivedAt: input.archived === false ? null : ctx.clock.now().toISOString() };
      engagementsOf(s).set(e.id, next);
      return engagementView(s, next);
    },
    previewPeriod: (input, ctx) => preview(ctx, engagementOf(ctx, input.id), input.periodStart),
    createInvoiceDraft: (input, ctx) => {
      const s = store(ctx);
      const e = engagementOf(ctx, input.id);
      const p = preview(ctx, e, input.periodStart);
      if (p.blockedReason) {
        ctx.fail("CONFLICT", BLOCKED_MESSAGES[p.blockedReason] ?? p.blockedReason);
      }
      const invoiceId = s.newId("invoice-draft");
      const pending = p.existingPeriodId === null ? undefined : periodsOf(s).get(p.existingPeriodId);
      const period: PeriodRow = {
        id: pending?.id ?? s.newId("period"),
        engagementId: e.id,
        periodStart: p.periodStart,
        periodEnd: p.periodEnd,
        usageStart: p.usageStart,
        usageEnd: p.usageEnd,
        status: "drafted",
        invoiceId,
        invoiceState: "draft",
        invoiceAmount: (p.total / 100).toFixed(2),
        baseAmount: p.lines.filter((l) => l.kind === "base").reduce((sum, l) => sum + l.total, 0),
        includedMinutes: p.includedMinutes,
        usedMinutes: p.usedMinutes,
        overageMinutes: p.overageMinutes,
        extraAmount: p.lines.filter((l) => l.kind === "extra").reduce((sum, l) => sum + l.total, 0),
        createdAt: pending?.createdAt ?? ctx.clock.now().toISOString(),
      };
      periodsOf(s).set(period.id, period);
      for (const t of unbilledTime(s, e)) {
        const { task, ...entry } = t;
        timeOf(s).set(entry.id, { ...entry, billedInPeriodId: period.id });
        if (task.billing === "extra" && task.status === "done") {
          tasksOf(s).set(task.id, { ...task, billedInPeriodId: period.id });
        }
      }
      for (const line of p.lines) {
        const task = line.taskId === null ? undefined : tasksOf(s).get(line.taskId);
        if (task) {
          tasksOf(s).set(task.id, { ...task, billedInPeriodId: period.id });
        }
      }
      if (periodic(e) && p.existingPeriodId === null) {
        engagementsOf(s).set(e.id, { ...e, nextBillingDate: addMonths(p.periodStart, MONTHS[e.billingPeriod!]!) });
      }
      return { periodId: period.id, invoiceId };
    },
    listMembers: (_input, ctx) => {
      store(ctx);
      return Object.entries(MEMBERS).map(([userId, name]) => ({ userId, name, email: `${userId.replace("user-", "")}@test.torvik.local` }));
    },
    getSettings: (_input, ctx) => ({ autoDraftInvoices: (store(ctx).collection(SETTINGS_ROWS).get("settings") as { autoDraftInvoices?: boolean } | undefined)?.autoDraftInvoices ?? true }),
    updateSettings: (input, ctx) => {
      store(ctx).collection(SETTINGS_ROWS).set("settings", { id: "settings", autoDraftInvoices: input.autoDraftInvoices });
      return { autoDraftInvoices: input.autoDraftInvoices };
    },
  },
  tasks: {
    list: (input, ctx) => {
      const s = store(ctx);
      const now = today(ctx);
      const needle = (input?.search ?? "").trim().toLowerCase();
      const assignee = input?.assigneeId === "me" ? (ctx.user?.id ?? "") : input?.assigneeId;
      const found = [...tasksOf(s).values()].filter(
        (t) =>
          (input?.engagementId === undefined || t.engagementId === input.engagementId) &&
          (input?.customerId === undefined || t.customerId === input.customerId) &&
          (input?.status === undefined || t.status === input.status) &&
          (input?.open === undefined || isOpen(t) === input.open) &&
          (assignee === undefined || t.assigneeUserId === assignee) &&
          (input?.priority === undefined || t.priority === input.priority) &&
          (input?.due === undefined ||
            (t.dueDate !== null &&
              isOpen(t) &&
              (input.due === "overdue" ? t.dueDate < now : input.due === "today" ? t.dueDate === now : t.dueDate >= now && t.dueDate <= addDays(now, 7)))) &&
          (needle === "" || t.title.toLowerCase().includes(needle)),
      );
      const offset = input?.offset ?? 0;
      const limit = input?.limit ?? 50;
      return { items: found.slice(offset, offset + limit).map((t) => taskView(s, t)), total: found.length };
    },
    create: (input, ctx) => {
      const s = store(ctx);
      const engagement = input.engagementId ? engagementOf(ctx, input.engagementId) : undefined;
      const customerId = engagement?.customerId ?? input.customerId ?? ctx.refuse("Choose a customer");
      if (partnerName(s, customerId) === null) {
        ctx.fail("NOT_FOUND", "Customer not found");
      }
      const at = ctx.clock.now().toISOString();
      const billing = input.billing ?? (engagement ? "included" : "extra");
      const row: TaskRow = {
        id: s.newId("task"),
        customerId,
        engagementId: engagement?.id ?? null,
        title: input.title,
        description: input.description ?? null,
        status: input.status ?? "todo",
        priority: input.priority ?? "normal",
        assigneeUserId: input.assigneeUserId ?? null,
        dueDate: input.dueDate ?? null,
        billing,
        pricing: billing === "extra" ? (input.pricing ?? "hourly") : null,
        fixedAmount: input.fixedAmount ?? null,
        hourlyRate: input.hourlyRate ?? null,
        completedAt: input.status === "done" ? at : null,
        billedInPeriodId: null,
        createdAt: at,
        updatedAt: at,
      };
      tasksOf(s).set(row.id, row);
      return taskView(s, row);
    },
    update: (input, ctx) => {
      const s = store(ctx);
      const task = taskOf(ctx, input.id);
      if (task.billedInPeriodId !== null && BILLING_FIELDS.some((f) => input[f] !== undefined && input[f] !== task[f])) {
        ctx.fail("CONFLICT", "An invoiced task keeps its customer, engagement and billing");
      }
      const patch: Record<string, unknown> = {};
      for (const [key, value] of Object.entries(input)) {
        if (value !== undefined && key !== "id") {
          patch[key] = value;
        }
      }
      const next = { ...task, ...patch, updatedAt: ctx.clock.now().toISOString() } as TaskRow;
      if (next.engagementId !== null) {
        next.customerId = engagementOf(ctx, next.engagementId).customerId;
      }
      tasksOf(s).set(task.id, next);
      return taskView(s, next);
    },
    setStatus: (input, ctx) => {
      const s = store(ctx);
      const task = taskOf(ctx, input.id);
      if (task.billedInPeriodId !== null && input.status !== "done") {
        ctx.fail("CONFLICT", "An invoiced task can only be done");
      }
      const next = { ...task, status: input.status, completedAt: input.status === "done" ? ctx.clock.now().toISOString() : null };
      tasksOf(s).set(task.id, next);
      return taskView(s, next);
    },
    delete: (input, ctx) => {
      const s = store(ctx);
      const task = taskOf(ctx, input.id);
      if (task.billedInPeriodId !== null) {
        ctx.fail("CONFLICT", "An invoiced task cannot be deleted");
      }
      tasksOf(s).delete(task.id);
      for (const t of [...timeOf(s).values()].filter((t) => t.taskId === task.id)) {
        timeOf(s).delete(t.id);
      }
      return { success: true };
    },
    listTime: (input, ctx) => {
      const s = store(ctx);
      const found = [...timeOf(s).values()]
        .filter((t) => (input?.taskId === undefined || t.taskId === input.taskId) && (input?.engagementId === undefined || tasksOf(s).get(t.taskId)?.engagementId === input.engagementId))
        .sort((a, b) => b.date.localeCompare(a.date));
      const offset = input?.offset ?? 0;
      const limit = input?.limit ?? 50;
      return { items: found.slice(offset, offset + limit).map((t) => timeView(s, t)), total: found.length, totalMinutes: found.reduce((sum, t) => sum + t.minutes, 0) };
    },
    logTime: (input, ctx) => {
      const s = store(ctx);
      const task = taskOf(ctx, input.taskId);
      const row: TimeRow = { id: s.newId("time"), taskId: task.id, userId: ctx.user?.id ?? "", date: input.date, minutes: input.minutes, note: input.note ?? null, billedInPeriodId: null, createdAt: ctx.clock.now().toISOString() };
      timeOf(s).set(row.id, row);
      return timeView(s, row);
    },
    deleteTime: (input, ctx) => {
      const s = store(ctx);
      const row = timeOf(s).get(input.id) ?? ctx.fail("NOT_FOUND", "Time entry not found");
      if (row.billedInPeriodId !== null) {
        ctx.fail("CONFLICT", "Invoiced time cannot be deleted");
      }
      timeOf(s).delete(row.id);
      return { success: true };
    },
  },
};

const AT = "2026-03-01T09:00:00.000Z";

function engagement(fields: Partial<EngagementRow> & Pick<EngagementRow, "id" | "name" | "customerId" | "customerName">): EngagementRow {
  return {
    categoryId: null,
    type: "recurring",
    description: null,
    status: "active",
    ownerUserId: "user-work",
    startDate: "2026-01-01",
    endDate: null,
    contractRef: null,
    billingModel: "periodic",
    billingPeriod: "monthly",
    currency: "RSD",
    baseAmount: 1500000,
    quantity: null,
    includedMinutes: 600,
    overageRate: 400000,
    nextBillingDate: "2026-04-01",
    renewalDate: null,
    autoRenew: false,
    invoiceItemId: "prod-1",
    archivedAt: null,
    createdAt: AT,
    updatedAt: AT,
    ...fields,
  };
}

function task(fields: Partial<TaskRow> & Pick<TaskRow, "id" | "title" | "customerId">): TaskRow {
  return {
    engagementId: null,
    description: null,
    status: "todo",
    priority: "normal",
    assigneeUserId: "user-work",
    dueDate: null,
    billing: "included",
    pricing: null,
    fixedAmount: null,
    hourlyRate: null,
    completedAt: null,
    billedInPeriodId: null,
    createdAt: AT,
    updatedAt: AT,
    ...fields,
  };
}

// The engagement screens' own organisation: one engagement per browser test, so that none of them
// sees another's changes.
export function seedEngagementRows(s: Store): void {
  const alfa = { customerId: "partner-1", customerName: "Alfa d.o.o." };
  const beta = { customerId: "partner-2", customerName: "Beta Trade" };
  for (const row of [
    engagement({ id: "eng-close", name: "Održavanje sajta", ...alfa, contractRef: "U-12/2026" }),
    engagement({ id: "eng-idle", name: "Savetovanje po satu", ...beta, type: "project", billingModel: "hourly", billingPeriod: null, baseAmount: null, includedMinutes: null, nextBillingDate: null }),
    engagement({ id: "eng-noitem", name: "Podrška za mejl server", ...alfa, invoiceItemId: null }),
    engagement({ id: "eng-draft", name: "Izrada prodavnice", ...beta, type: "project", billingModel: "fixed", billingPeriod: null, baseAmount: 24000000, includedMinutes: null, nextBillingDate: null, endDate: "2026-06-30" }),
    engagement({ id: "eng-time", name: "Mrežna podrška", ...alfa, renewalDate: "2026-12-31", type: "license", billingModel: "per_unit", billingPeriod: "yearly", quantity: 5, baseAmount: 1200000 }),
  ]) {
    engagementsOf(s).set(row.id, row);
  }
  for (const row of [
    task({ id: "task-close-1", title: "Ažurirati dodatke", customerId: "partner-1", engagementId: "eng-close" }),
    task({ id: "task-close-2", title: "Proveriti rezervne kopije", customerId: "partner-1", engagementId: "eng-close", status: "in_progress" }),
    task({ id: "task-billed", title: "Preseljenje domena", customerId: "partner-1", engagementId: "eng-time", status: "done", billing: "extra", pricing: "fixed", fixedAmount: 500000, billedInPeriodId: "period-billed" }),
    task({ id: "task-time", title: "Podesiti ruter", customerId: "partner-1", engagementId: "eng-time", status: "in_progress" }),
  ]) {
    tasksOf(s).set(row.id, row);
  }
  periodsOf(s).set("period-billed", {
    id: "period-billed",
    engagementId: "eng-time",
    periodStart: "2026-01-01",
    periodEnd: "2026-12-31",
    usageStart: null,
    usageEnd: null,
    status: "drafted",
    invoiceId: "inv-eng-1",
    invoiceState: "draft",
    invoiceAmount: "65000.00",
    baseAmount: 6000000,
    includedMinutes: 600,
    usedMinutes: 0,
    overageMinutes: 0,
    extraAmount: 500000,
    createdAt: AT,
  });
}

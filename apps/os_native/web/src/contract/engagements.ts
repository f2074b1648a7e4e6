// Engagements (projects, recurring services and licences sold to a customer) with their billing
// (group "engagements"), tasks and logged time ("tasks"), and the organisation's category and tag terms
// with their assignment to records ("taxonomy"). Money on engagements and tasks is a whole number of
// minor units of the engagement's currency; date-times here are lenient.
import { proc, type ErrorMap } from "./dsl";
import {
  always,
  booleanText,
  bool,
  date,
  dateTimeLenient,
  decimalText,
  list,
  map,
  minorUnits,
  minorUnitsInput,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  type Infer,
  type InferInput,
} from "./schema";
import { limitOffset, page, TermRef } from "./shared";

const nullableText = () => text().nullable();
const nullish = () => text().nullish();
const limit = () => numericText(whole().min(1).max(500)).optional();
const offset = () => numericText(whole().min(0)).optional();

export const ENGAGEMENT_TYPES = ["project", "recurring", "license"] as const;
export const ENGAGEMENT_STATUSES = ["draft", "active", "paused", "completed", "cancelled"] as const;
export const BILLING_MODELS = ["none", "fixed", "periodic", "per_unit", "hourly"] as const;
export const BILLING_PERIODS = ["monthly", "quarterly", "yearly"] as const;
export const TASK_STATUSES = ["todo", "in_progress", "waiting", "done", "cancelled"] as const;
export const TASK_PRIORITIES = ["low", "normal", "high", "urgent"] as const;
export const TASK_BILLING = ["included", "extra", "internal"] as const;
export const TASK_PRICING = ["hourly", "fixed"] as const;

// ---- Engagements -----------------------------------------------------------------------------------

export const Engagement = obj({
  id: text(),
  customerId: text(),
  customerName: text(),
  categoryId: nullableText(),
  categoryName: nullableText(),
  categoryColor: nullableText(),
  type: oneOf(...ENGAGEMENT_TYPES),
  name: text(),
  description: nullableText(),
  status: oneOf(...ENGAGEMENT_STATUSES),
  ownerUserId: nullableText(),
  ownerName: nullableText(),
  // Calendar dates.
  startDate: text(),
  endDate: nullableText(),
  contractRef: nullableText(),
  billingModel: oneOf(...BILLING_MODELS),
  billingPeriod: oneOf(...BILLING_PERIODS).nullable(),
  currency: text(),
  baseAmount: minorUnits().nullable(),
  quantity: num().nullable(),
  includedMinutes: num().nullable(),
  overageRate: minorUnits().nullable(),
  nextBillingDate: nullableText(),
  renewalDate: nullableText(),
  autoRenew: bool(),
  // The product billed.
  invoiceItemId: nullableText(),
  invoiceItemName: nullableText(),
  archivedAt: dateTimeLenient().nullable(),
  createdAt: dateTimeLenient(),
  updatedAt: dateTimeLenient(),
  openTasks: num(),
  monthlyValue: minorUnits().nullable(),
});

export const EngagementInput = obj({
  customerId: text(),
  categoryId: nullish(),
  type: oneOf(...ENGAGEMENT_TYPES),
  name: text().trim().min(1).max(255),
  description: nullish(),
  status: oneOf(...ENGAGEMENT_STATUSES).optional(),
  ownerUserId: nullish(),
  startDate: date(),
  endDate: date().nullish(),
  nextBillingDate: date().nullish(),
  renewalDate: date().nullish(),
  contractRef: nullish(),
  billingModel: oneOf(...BILLING_MODELS).optional(),
  billingPeriod: oneOf(...BILLING_PERIODS).nullish(),
  currency: text().length(3).optional(),
  baseAmount: minorUnitsInput().nullish(),
  overageRate: minorUnitsInput().nullish(),
  quantity: whole().min(0).nullish(),
  includedMinutes: whole().min(0).nullish(),
  autoRenew: bool().optional(),
  invoiceItemId: nullish(),
});

export const EngagementPeriod = obj({
  id: text(),
  periodStart: text(),
  periodEnd: text(),
  usageStart: nullableText(),
  usageEnd: nullableText(),
  status: text(),
  invoiceId: nullableText(),
  invoiceState: nullableText(),
  // Decimal text in major units, as invoices carry amounts; not minor units.
  invoiceAmount: decimalText().nullable(),
  baseAmount: minorUnits(),
  includedMinutes: num(),
  usedMinutes: num(),
  overageMinutes: num(),
  extraAmount: minorUnits(),
  createdAt: dateTimeLenient(),
});

// The lines the next invoice draft would get: base fee in advance, overage and extras in arrears.
export const DraftPreview = obj({
  periodStart: nullableText(),
  periodEnd: nullableText(),
  usageStart: nullableText(),
  usageEnd: nullableText(),
  lines: list(
    obj({
      kind: text(),
      name: text(),
      taskId: nullableText(),
      quantity: num(),
      unit: nullableText(),
      unitPrice: minorUnits(),
      total: minorUnits(),
      minutes: num().nullable(),
    }),
  ),
  total: minorUnits(),
  currency: text(),
  usedMinutes: num(),
  includedMinutes: num(),
  overageMinutes: num(),
  warnings: list(obj({ code: text(), taskId: nullableText() })),
  blockedReason: nullableText(),
  existingPeriodId: nullableText(),
  existingInvoiceId: nullableText(),
});

// ---- Tasks -----------------------------------------------------------------------------------------

export const Task = obj({
  id: text(),
  customerId: text(),
  customerName: text(),
  engagementId: nullableText(),
  engagementName: nullableText(),
  title: text(),
  description: nullableText(),
  status: oneOf(...TASK_STATUSES),
  priority: oneOf(...TASK_PRIORITIES),
  assigneeUserId: nullableText(),
  assigneeName: nullableText(),
  dueDate: nullableText(),
  billing: oneOf(...TASK_BILLING),
  pricing: oneOf(...TASK_PRICING).nullable(),
  fixedAmount: minorUnits().nullable(),
  hourlyRate: minorUnits().nullable(),
  completedAt: dateTimeLenient().nullable(),
  billedInPeriodId: nullableText(),
  loggedMinutes: num(),
  createdAt: dateTimeLenient(),
  updatedAt: dateTimeLenient(),
});

export const TaskInput = obj({
  // On an engagement its customer is copied; billing defaults to "included" there, "extra" without.
  customerId: text().optional(),
  engagementId: nullish(),
  title: text().trim().min(1).max(500),
  description: nullish(),
  status: oneOf(...TASK_STATUSES).optional(),
  priority: oneOf(...TASK_PRIORITIES).optional(),
  billing: oneOf(...TASK_BILLING).optional(),
  pricing: oneOf(...TASK_PRICING).nullish(),
  assigneeUserId: nullish(),
  dueDate: date().nullish(),
  fixedAmount: minorUnitsInput().nullish(),
  hourlyRate: minorUnitsInput().nullish(),
});

export const TimeEntry = obj({
  id: text(),
  taskId: text(),
  taskTitle: text(),
  userId: text(),
  userName: nullableText(),
  date: text(),
  minutes: num(),
  note: nullableText(),
  billedInPeriodId: nullableText(),
  createdAt: dateTimeLenient(),
});

// ---- Terms -----------------------------------------------------------------------------------------

export const Term = obj({
  id: text(),
  organizationId: text(),
  // "category" or "tag"
  scope: text(),
  parentId: nullableText(),
  name: text(),
  slug: text(),
  description: nullableText(),
  color: nullableText(),
  sortOrder: num(),
  archivedAt: dateTimeLenient().nullable(),
  createdAt: dateTimeLenient(),
  updatedAt: dateTimeLenient(),
  // 0 for a root; path: the names from the root.
  depth: num(),
  path: text(),
  usageCount: num(),
});

export const COLOR_MESSAGE = "Color must be a hex value";

export const TermInput = obj({
  scope: oneOf("category", "tag").optional(),
  parentId: nullish(),
  name: text().trim().min(1, "Name is required"),
  // Derived from the name when absent; unique per organisation and scope.
  slug: nullish(),
  description: nullish(),
  color: text()
    .regex(/^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/, COLOR_MESSAGE)
    .nullish(),
  sortOrder: num().optional(),
  archived: bool().optional(),
});

const entityTerms = obj({ entityType: always("invoice"), entityId: text(), terms: list(TermRef) });

// ---- Procedures ------------------------------------------------------------------------------------

// The procedures that address or create one record; the service's message comes with each.
const ONE_RECORD: ErrorMap = { NOT_FOUND: { status: 404 }, CONFLICT: { status: 409 } };
const ENGAGEMENTS = ["engagements"];
const TASKS = ["tasks"];
const CATEGORIES = ["categories"];
const byId = obj({ id: text() });

export const engagementsProcs = {
  list: proc({
    method: "GET",
    path: "/",
    input: obj({
      customerId: text().optional(),
      type: oneOf(...ENGAGEMENT_TYPES).optional(),
      status: oneOf(...ENGAGEMENT_STATUSES).optional(),
      categoryId: text().optional(),
      search: text().optional(),
      includeArchived: booleanText().optional(),
      renewalWithinDays: numericText(whole().min(0)).optional(),
      limit: limit(),
      offset: offset(),
    }),
    // With open task counts.
    output: limitOffset(Engagement),
    summary: "Engagements with open task counts",
    callers: ENGAGEMENTS,
  }),
  get: proc({
    method: "GET",
    path: "/{id}",
    input: byId,
    output: obj({
      engagement: Engagement,
      // Task status to count.
      taskCounts: map(num()),
      usage: obj({ windowStart: text(), windowEnd: text(), usedMinutes: num(), includedMinutes: num() }).nullable(),
      periods: list(EngagementPeriod),
      unbilledMinutes: num(),
    }),
    errors: ONE_RECORD,
    summary: "One engagement with tasks, usage and periods",
    callers: ENGAGEMENTS,
  }),
  create: proc({ method: "POST", path: "/", input: EngagementInput, output: Engagement, errors: ONE_RECORD, summary: "Create an engagement", callers: ENGAGEMENTS }),
  update: proc({
    method: "PATCH",
    path: "/{id}",
    input: obj({ id: text(), ...EngagementInput.partial().shape }),
    output: Engagement,
    errors: ONE_RECORD,
    summary: "Change an engagement",
    callers: ENGAGEMENTS,
  }),
  setStatus: proc({
    method: "POST",
    path: "/{id}/status",
    // draft to active, active and paused to each other, then completed or cancelled; completing or
    // cancelling with open tasks needs force.
    input: obj({ id: text(), status: oneOf(...ENGAGEMENT_STATUSES), force: bool().optional() }),
    output: Engagement,
    errors: ONE_RECORD,
    summary: "Change the status",
    callers: ENGAGEMENTS,
  }),
  archive: proc({
    method: "POST",
    path: "/{id}/archive",
    input: obj({ id: text(), archived: bool().optional() }),
    output: Engagement,
    errors: ONE_RECORD,
    summary: "Archive or restore",
    callers: ENGAGEMENTS,
  }),
  previewPeriod: proc({
    method: "GET",
    path: "/{id}/preview",
    // Computed without writing anything.
    input: obj({ id: text(), periodStart: date().optional() }),
    output: DraftPreview,
    errors: ONE_RECORD,
    summary: "The lines the next invoice draft would get",
    callers: ENGAGEMENTS,
  }),
  createInvoiceDraft: proc({
    method: "POST",
    path: "/{id}/invoice-draft",
    // Never issued; the tasks and time it picks up stay billed until the draft is deleted.
    input: obj({ id: text(), periodStart: date().optional() }),
    output: obj({ periodId: text(), invoiceId: text() }),
    errors: ONE_RECORD,
    summary: "Create the invoice draft for a period",
    callers: ENGAGEMENTS,
  }),
  listMembers: proc({
    method: "GET",
    path: "/members",
    input: obj({}),
    output: list(obj({ userId: text(), name: text(), email: text() })),
    summary: "People work can be assigned to",
    callers: ENGAGEMENTS,
  }),
  getSettings: proc({
    method: "GET",
    path: "/settings",
    input: obj({}),
    // The service drafts period invoices by itself.
    output: obj({ autoDraftInvoices: bool() }),
    summary: "Engagement settings",
    callers: ENGAGEMENTS,
  }),
  updateSettings: proc({
    method: "POST",
    path: "/settings",
    input: obj({ autoDraftInvoices: bool() }),
    output: obj({ autoDraftInvoices: bool() }),
    summary: "Change them",
    callers: ENGAGEMENTS,
  }),
} as const;

export const tasksProcs = {
  list: proc({
    method: "GET",
    path: "/",
    input: obj({
      engagementId: text().optional(),
      customerId: text().optional(),
      status: oneOf(...TASK_STATUSES).optional(),
      open: booleanText().optional(),
      assigneeId: text().optional(),
      due: oneOf("overdue", "today", "week").optional(),
      priority: oneOf(...TASK_PRIORITIES).optional(),
      search: text().optional(),
      limit: limit(),
      offset: offset(),
    }),
    output: limitOffset(Task),
    summary: "Tasks, filtered",
    callers: TASKS,
  }),
  create: proc({ method: "POST", path: "/", input: TaskInput, output: Task, errors: ONE_RECORD, summary: "Create a task", callers: TASKS }),
  update: proc({
    method: "PATCH",
    path: "/{id}",
    input: obj({ id: text(), ...TaskInput.partial().shape }),
    output: Task,
    errors: ONE_RECORD,
    summary: "Change a task",
    callers: TASKS,
  }),
  setStatus: proc({
    method: "POST",
    path: "/{id}/status",
    input: obj({ id: text(), status: oneOf(...TASK_STATUSES) }),
    output: Task,
    errors: ONE_RECORD,
    summary: "Change a task's status",
    callers: TASKS,
  }),
  delete: proc({ method: "DELETE", path: "/{id}", input: byId, output: obj({ success: bool() }), errors: ONE_RECORD, summary: "Delete a task", callers: TASKS }),
  listTime: proc({
    method: "GET",
    path: "/time",
    input: obj({ taskId: text().optional(), engagementId: text().optional(), limit: limit(), offset: offset() }),
    output: obj({ items: list(TimeEntry), total: num(), totalMinutes: num() }),
    summary: "Logged time",
    callers: TASKS,
  }),
  logTime: proc({
    method: "POST",
    path: "/{taskId}/time",
    input: obj({ taskId: text(), date: date(), minutes: whole().min(1).max(1440), note: nullish() }),
    output: TimeEntry,
    errors: ONE_RECORD,
    summary: "Log time on a task",
    callers: TASKS,
  }),
  deleteTime: proc({
    method: "DELETE",
    path: "/time/{id}",
    input: byId,
    output: obj({ success: bool() }),
    errors: ONE_RECORD,
    summary: "Delete a time entry",
    callers: TASKS,
  }),
} as const;

const entityRef = { entityType: always("invoice"), entityId: text().min(1) };

export const taxonomyProcs = {
  listTerms: proc({
    method: "GET",
    path: "/terms",
    // Up to 500 a page: the categories page reads every parent choice at once.
    input: obj({
      scope: oneOf("category", "tag").optional(),
      search: text().optional(),
      includeArchived: booleanText().optional(),
      page: numericText(whole().min(1)).optional(),
      pageSize: numericText(whole().min(1).max(500)).optional(),
    }).optional(),
    // Tree order: every parent followed at once by its children.
    output: page(Term),
    summary: "Terms of one vocabulary in tree order",
    callers: [...CATEGORIES, "invoice screens"],
  }),
  createTerm: proc({ method: "POST", path: "/terms", input: TermInput, output: Term, summary: "Create a term", callers: CATEGORIES }),
  getTerm: proc({ method: "GET", path: "/terms/:id", input: byId, output: Term, summary: "One term", callers: [] }),
  updateTerm: proc({
    method: "PUT",
    path: "/terms/:id",
    // A parent that would make a cycle or nest too deep is refused.
    input: obj({ id: text(), ...TermInput.partial().shape }),
    output: Term,
    summary: "Rename, recolour, re-parent or archive a term",
    callers: CATEGORIES,
  }),
  deleteTerm: proc({
    method: "DELETE",
    path: "/terms/:id",
    // Its assignments go; its children move to its parent.
    input: byId,
    output: obj({ success: bool(), id: text(), reparentedChildren: num(), removedAssignments: num() }),
    summary: "Delete a term",
    callers: CATEGORIES,
  }),
  listEntityTerms: proc({ method: "GET", path: "/assignments", input: obj(entityRef), output: entityTerms, summary: "Terms of one record", callers: [] }),
  setEntityTerms: proc({
    method: "PUT",
    path: "/assignments",
    // Exactly these terms; an empty list clears them.
    input: obj({ ...entityRef, termIds: list(text()).max(20) }),
    output: entityTerms,
    summary: "Set the terms of one record",
    callers: ["invoice screens"],
  }),
} as const;

// The records as the interface reads answers (lenient date-times as Dates, or the text as sent) and
// writes inputs.
export type Engagement = Infer<typeof Engagement>;
export type EngagementInput = InferInput<typeof EngagementInput>;
export type EngagementPeriod = Infer<typeof EngagementPeriod>;
export type DraftPreview = Infer<typeof DraftPreview>;
export type Task = Infer<typeof Task>;
export type TaskInput = InferInput<typeof TaskInput>;
export type TimeEntry = Infer<typeof TimeEntry>;
export type Term = Infer<typeof Term>;
export type TermInput = InferInput<typeof TermInput>;

// The task form in a side sheet. Billing not chosen is "included" on an engagement and "extra"
// without; an invoiced task keeps its customer, engagement and billing, and can only become done.
// An edit saves the fields first and changes the status after, only when it changed.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { TASK_BILLING, TASK_PRICING, TASK_PRIORITIES, TASK_STATUSES } from "../contract/engagements";
import { SheetFormFooter, SideSheet } from "../blocks/CrudPageLayout";
import { useTranslations } from "../i18n/MessageProvider";
import { dropWorkQueries, errorMessage, minorAmountToText, parseMinorAmount, SECTION_LIMIT, taskBilling, type TaskBilling, type TaskInputValue } from "./helpers";
import { CustomerLookup, useMembers, type CustomerChoice } from "./parts";
import type { TaskRow } from "./TaskTable";

type Status = TaskRow["status"];
type Priority = TaskRow["priority"];
type Pricing = "hourly" | "fixed";

export interface TaskFields {
  title: string;
  customer: CustomerChoice | null;
  engagementId: string;
  status: Status;
  priority: Priority;
  assigneeUserId: string;
  dueDate: string;
  billing: TaskBilling | "";
  pricing: Pricing;
  fixedAmount: string;
  hourlyRate: string;
  description: string;
}

function fieldsOf(task: TaskRow | null, customer: CustomerChoice | null, engagementId: string): TaskFields {
  if (task) {
    return {
      title: task.title,
      customer: { id: task.customerId, name: task.customerName },
      engagementId: task.engagementId ?? "",
      status: task.status,
      priority: task.priority,
      assigneeUserId: task.assigneeUserId ?? "",
      dueDate: task.dueDate ?? "",
      billing: task.billing,
      pricing: task.pricing ?? "hourly",
      fixedAmount: minorAmountToText(task.fixedAmount),
      hourlyRate: minorAmountToText(task.hourlyRate),
      description: task.description ?? "",
    };
  }
  return { title: "", customer, engagementId, status: "todo", priority: "normal", assigneeUserId: "", dueDate: "", billing: "", pricing: "hourly", fixedAmount: "", hourlyRate: "", description: "" };
}

// The values sent; an invoiced task sends none of its billing fields.
export function taskInput(f: TaskFields, billed: boolean): TaskInputValue {
  const description = f.description.trim();
  const base: TaskInputValue = {
    title: f.title.trim(),
    description: description === "" ? null : description,
    priority: f.priority,
    assigneeUserId: f.assigneeUserId === "" ? null : f.assigneeUserId,
    dueDate: f.dueDate === "" ? null : f.dueDate,
  };
  if (billed) {
    return base;
  }
  const billing = taskBilling(f.billing, f.engagementId);
  return {
    ...base,
    billing,
    pricing: billing === "extra" ? f.pricing : null,
    fixedAmount: billing === "extra" && f.pricing === "fixed" ? parseMinorAmount(f.fixedAmount) : null,
    hourlyRate: parseMinorAmount(f.hourlyRate),
    engagementId: f.engagementId === "" ? null : f.engagementId,
    ...(f.customer ? { customerId: f.customer.id } : {}),
  };
}

export function TaskForm(props: { open: boolean; onOpenChange: (open: boolean) => void; task?: TaskRow | null; customer?: CustomerChoice | null; engagement?: { id: string; name: string } | null }) {
  const t = useTranslations("engagements");
  const client = useQueryClient();
  const task = props.task ?? null;
  const billed = task?.billedInPeriodId != null;
  const [f, setF] = useState<TaskFields>(() => fieldsOf(null, null, ""));
  const [busy, setBusy] = useState(false);
  const members = useMembers();

  useEffect(() => {
    if (props.open) {
      setF(fieldsOf(task, props.customer ?? null, props.engagement?.id ?? ""));
    }
    // Keyed on identities and the task's last change, so a re-render with equal props keeps the edits.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.open, task?.id, task?.updatedAt, props.customer?.id, props.engagement?.id]);

  const customerId = f.customer?.id ?? "";
  const listInput = { customerId, limit: SECTION_LIMIT };
  const engagements = useQuery({
    queryKey: queryKey("engagements.list", listInput),
    queryFn: () => api.engagements.list(listInput),
    enabled: props.open && customerId !== "",
  });
  const options = (engagements.data?.items ?? []).map((e) => ({ id: e.id, name: e.name }));
  const own = task?.engagementId ? { id: task.engagementId, name: task.engagementName ?? task.engagementId } : props.engagement ?? null;
  if (own && f.engagementId === own.id && !options.some((o) => o.id === own.id)) {
    options.unshift(own);
  }
  const set = <K extends keyof TaskFields>(key: K, value: TaskFields[K]) => setF((old) => ({ ...old, [key]: value }));
  const billing = taskBilling(f.billing, f.engagementId);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!f.customer && f.engagementId === "") {
      toast.error(t("fields.customerPlaceholder"));
      return;
    }
    setBusy(true);
    try {
      const values = taskInput(f, billed);
      if (task) {
        await api.tasks.update({ id: task.id, ...values });
        if (f.status !== task.status) {
          await api.tasks.setStatus({ id: task.id, status: f.status });
        }
      } else {
        await api.tasks.create({ ...values, status: f.status });
      }
      await dropWorkQueries(client);
      toast.success(t("tasks.saved"));
      props.onOpenChange(false);
    } catch (error) {
      await dropWorkQueries(client);
      toast.error(errorMessage(error, t("common.error")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SideSheet open={props.open} onOpenChange={props.onOpenChange} title={task ? t("tasks.edit") : t("tasks.new")} description={t("tasks.subtitle")} marker="data-task-sheet">
      <form className="sheet-form task-form" onSubmit={(e) => void submit(e)}>
        <div className="sheet-body">
          <div className="field">
            <label htmlFor="task-title">{t("tasks.fields.title")}</label>
            <input id="task-title" required maxLength={500} autoFocus value={f.title} onChange={(e) => set("title", e.target.value)} />
          </div>
          <div className="field">
            <span className="field-label">{t("tasks.fields.customer")}</span>
            <CustomerLookup label={t("tasks.fields.customer")} value={f.customer} disabled={billed} onChange={(next) => setF((old) => ({ ...old, customer: next, engagementId: next?.id === old.customer?.id ? old.engagementId : "" }))} />
          </div>
          <div className="field">
            <label htmlFor="task-engagement">{t("tasks.fields.engagement")}</label>
            <select id="task-engagement" value={f.engagementId} disabled={billed || customerId === ""} onChange={(e) => set("engagementId", e.target.value)}>
              <option value="">{t("tasks.fields.noEngagement")}</option>
              {options.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name}
                </option>
              ))}
            </select>
          </div>
          <div className="field-row">
            <div className="field">
              <label htmlFor="task-status">{t("tasks.fields.status")}</label>
              <select id="task-status" value={f.status} onChange={(e) => set("status", e.target.value as Status)}>
                {TASK_STATUSES.map((s) => (
                  <option key={s} value={s} disabled={billed && s !== "done" && s !== task?.status}>
                    {t(`tasks.status.${s}`)}
                  </option>
                ))}
              </select>
            </div>
            <div className="field">
              <label htmlFor="task-priority">{t("tasks.fields.priority")}</label>
              <select id="task-priority" value={f.priority} onChange={(e) => set("priority", e.target.value as Priority)}>
                {TASK_PRIORITIES.map((p) => (
                  <option key={p} value={p}>
                    {t(`tasks.priority.${p}`)}
                  </option>
                ))}
              </select>
            </div>
          </div>
          <div className="field-row">
            <div className="field">
              <label htmlFor="task-assignee">{t("tasks.fields.assignee")}</label>
              <select id="task-assignee" value={f.assigneeUserId} onChange={(e) => set("assigneeUserId", e.target.value)}>
                <option value="">{t("fields.nobody")}</option>
                {(members.data ?? []).map((m) => (
                  <option key={m.userId} value={m.userId}>
                    {m.name || m.email}
                  </option>
                ))}
              </select>
            </div>
            <div className="field">
              <label htmlFor="task-due">{t("tasks.fields.dueDate")}</label>
              <input id="task-due" type="date" value={f.dueDate} onChange={(e) => set("dueDate", e.target.value)} />
            </div>
          </div>
          <div className="field">
            <label htmlFor="task-billing">{t("tasks.fields.billing")}</label>
            <select id="task-billing" value={billing} disabled={billed} onChange={(e) => set("billing", e.target.value as TaskBilling)}>
              {TASK_BILLING.map((b) => (
                <option key={b} value={b}>
                  {t(`tasks.billing.${b}`)}
                </option>
              ))}
            </select>
            <p className="field-hint">{t(`tasks.billingHelp.${billing}`)}</p>
          </div>
          {billing === "extra" ? (
            <div className="field-row">
              <div className="field">
                <label htmlFor="task-pricing">{t("tasks.fields.pricing")}</label>
                <select id="task-pricing" value={f.pricing} disabled={billed} onChange={(e) => set("pricing", e.target.value as Pricing)}>
                  {TASK_PRICING.map((p) => (
                    <option key={p} value={p}>
                      {t(`tasks.pricing.${p}`)}
                    </option>
                  ))}
                </select>
              </div>
              {f.pricing === "fixed" ? (
                <div className="field">
                  <label htmlFor="task-amount">{t("tasks.fields.fixedAmount")}</label>
                  <input id="task-amount" inputMode="decimal" required disabled={billed} value={f.fixedAmount} onChange={(e) => set("fixedAmount", e.target.value)} />
                </div>
              ) : (
                <div className="field">
                  <label htmlFor="task-rate">{t("tasks.fields.hourlyRate")}</label>
                  <input id="task-rate" inputMode="decimal" disabled={billed} value={f.hourlyRate} onChange={(e) => set("hourlyRate", e.target.value)} />
                  <p className="field-hint">{t("tasks.fields.hourlyRateHelp")}</p>
                </div>
              )}
            </div>
          ) : null}
          <div className="field">
            <label htmlFor="task-description">{t("tasks.fields.description")}</label>
            <textarea id="task-description" rows={3} value={f.description} onChange={(e) => set("description", e.target.value)} />
          </div>
        </div>
        <SheetFormFooter
          cancelLabel={t("common.cancel")}
          submitLabel={t("common.save")}
          busyLabel={t("common.loading")}
          busy={busy}
          submitDisabled={f.title.trim() === ""}
          submitMarker="data-task-save"
        />
      </form>
    </SideSheet>
  );
}

// The task table of the task screen, the engagement page and the partner page: 50 a page, no
// sorting; an invoiced task can be neither logged on nor deleted. A row opens the task form; the
// table owns the form, the log-time dialog and the delete confirmation.
import { useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { Clock, MoreHorizontal } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { DataTable } from "../blocks/DataTable";
import { Badge, StatusPill, type Tone } from "../blocks/parts";
import type { Task } from "../contract/engagements";
import type { Infer } from "../contract/schema";
import { ConfirmDialog } from "../settings/SaveBar";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { dropWorkQueries, errorMessage, formatHours, formatIsoDate, isOpenTask, TASK_PAGE, todayIsoDate } from "./helpers";
import { LogTimeDialog } from "./LogTimeDialog";
import { TaskForm } from "./TaskForm";

export type TaskRow = Infer<typeof Task>;

const STATUS_TONES: Readonly<Record<TaskRow["status"], Tone>> = { todo: "neu", in_progress: "info", waiting: "warn", done: "ok", cancelled: "neu" };

export function TaskStatusPill(props: { status: TaskRow["status"] }) {
  const t = useTranslations("engagements");
  return <StatusPill tone={STATUS_TONES[props.status]}>{t(`tasks.status.${props.status}`)}</StatusPill>;
}

export interface TaskTableProps {
  tasks: readonly TaskRow[];
  loading?: boolean;
  error?: unknown;
  emptyText?: string;
  showCustomer?: boolean;
  showEngagement?: boolean;
  toolbar?: ReactNode;
  search?: { value: string; onChange: (text: string) => void; placeholder: string };
}

export function TaskTable(props: TaskTableProps) {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const client = useQueryClient();
  const [editing, setEditing] = useState<TaskRow | null>(null);
  const [logging, setLogging] = useState<TaskRow | null>(null);
  const [deleting, setDeleting] = useState<TaskRow | null>(null);
  const showCustomer = props.showCustomer ?? true;
  const showEngagement = props.showEngagement ?? true;
  const today = todayIsoDate();

  const markDone = async (task: TaskRow) => {
    try {
      await api.tasks.setStatus({ id: task.id, status: "done" });
      await dropWorkQueries(client);
      toast.success(t("tasks.saved"));
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    }
  };

  const remove = async () => {
    const task = deleting;
    setDeleting(null);
    if (!task) {
      return;
    }
    try {
      await api.tasks.delete({ id: task.id });
      await dropWorkQueries(client);
      toast.success(t("tasks.deleted"));
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    }
  };

  const columns = useMemo<ColumnDef<TaskRow, unknown>[]>(
    () => [
      {
        id: "title",
        header: t("tasks.columns.title"),
        cell: ({ row }) => {
          const task = row.original;
          const closed = !isOpenTask(task.status);
          const customer = showCustomer ? task.customerName : null;
          const engagement = showEngagement && task.engagementId && task.engagementName ? task.engagementName : null;
          return (
            <div className="two-line">
              <span className={closed ? "task-done" : undefined} data-task-title="">
                {task.title}
              </span>
              {customer || engagement ? (
                <span className="muted">
                  {customer}
                  {customer && engagement ? " · " : null}
                  {engagement ? (
                    <Link to="/pos/engagements/$engagementId" params={{ engagementId: task.engagementId! }} onClick={(e) => e.stopPropagation()}>
                      {engagement}
                    </Link>
                  ) : null}
                </span>
              ) : null}
            </div>
          );
        },
      },
      { id: "status", header: t("tasks.columns.status"), cell: ({ row }) => <TaskStatusPill status={row.original.status} /> },
      {
        id: "priority",
        header: t("tasks.columns.priority"),
        cell: ({ row }) => {
          const p = row.original.priority;
          return p === "high" || p === "urgent" ? <StatusPill tone={p === "urgent" ? "bad" : "warn"}>{t(`tasks.priority.${p}`)}</StatusPill> : <span className="muted">{t(`tasks.priority.${p}`)}</span>;
        },
      },
      { id: "assignee", header: t("tasks.columns.assignee"), cell: ({ row }) => row.original.assigneeName ?? "—" },
      {
        id: "due",
        header: t("tasks.columns.due"),
        cell: ({ row }) => {
          const task = row.original;
          const late = task.dueDate !== null && task.dueDate < today && isOpenTask(task.status);
          return <span className={late ? "overdue" : undefined}>{formatIsoDate(task.dueDate)}</span>;
        },
      },
      { id: "logged", header: t("tasks.columns.logged"), cell: ({ row }) => (row.original.loggedMinutes > 0 ? t("hoursShort", { hours: formatHours(row.original.loggedMinutes, locale) }) : "—") },
      { id: "billing", header: t("tasks.columns.billing"), cell: ({ row }) => (row.original.billedInPeriodId ? <Badge variant="ok">{t("tasks.billed")}</Badge> : t(`tasks.billing.${row.original.billing}`)) },
      {
        id: "actions",
        header: () => <span className="visually-hidden">{t("common.edit")}</span>,
        cell: ({ row }) => {
          const task = row.original;
          const billed = task.billedInPeriodId !== null;
          return (
            <div className="row-actions" onClick={(e) => e.stopPropagation()}>
              {billed ? null : (
                <button type="button" className="icon-button" aria-label={t("tasks.logTime")} title={t("tasks.logTime")} onClick={() => setLogging(task)} data-log-time="">
                  <Clock size={15} aria-hidden="true" />
                </button>
              )}
              {/* Not modal: "Edit" and "Delete" open a sheet or a confirmation on the page. */}
              <DropdownMenu.Root modal={false}>
                <DropdownMenu.Trigger asChild>
                  <button type="button" className="icon-button" aria-label={t("common.edit")} data-task-menu="">
                    <MoreHorizontal size={15} aria-hidden="true" />
                  </button>
                </DropdownMenu.Trigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                    {isOpenTask(task.status) ? (
                      <DropdownMenu.Item className="menu-item" onSelect={() => void markDone(task)}>
                        {t("tasks.markDone")}
                      </DropdownMenu.Item>
                    ) : null}
                    <DropdownMenu.Item className="menu-item" onSelect={() => setEditing(task)}>
                      {t("common.edit")}
                    </DropdownMenu.Item>
                    {billed ? null : (
                      <DropdownMenu.Item className="menu-item danger" onSelect={() => setDeleting(task)}>
                        {t("common.delete")}
                      </DropdownMenu.Item>
                    )}
                  </DropdownMenu.Content>
                </DropdownMenu.Portal>
              </DropdownMenu.Root>
            </div>
          );
        },
      },
    ],
    // markDone reads only the stable client and translator.
    [t, locale, showCustomer, showEngagement, today],
  );

  return (
    <>
      <DataTable<TaskRow>
        columns={columns}
        data={props.tasks}
        loading={props.loading ?? false}
        error={props.error}
        enableSorting={false}
        pageSize={TASK_PAGE}
        getRowId={(task) => task.id}
        onRowClick={(task) => setEditing(task)}
        emptyMessage={props.emptyText ?? t("tasks.empty")}
        {...(props.search ? { searchValue: props.search.value, onSearchChange: props.search.onChange, searchPlaceholder: props.search.placeholder } : {})}
        toolbarActions={props.toolbar}
      />
      <TaskForm open={editing !== null} onOpenChange={(open) => !open && setEditing(null)} task={editing} />
      <LogTimeDialog task={logging} onClose={() => setLogging(null)} />
      <ConfirmDialog open={deleting !== null} title={t("common.delete")} description={t("tasks.confirmDelete")} stay={t("common.cancel")} go={t("common.delete")} onStay={() => setDeleting(null)} onGo={() => void remove()} />
    </>
  );
}

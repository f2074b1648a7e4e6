// "/pos/tasks": the five-way filter (my tasks first), the search, up to 500 tasks in the task table,
// and "?new=1" opening the create form at once (the parameter is then taken off the address).
import "../styles/blocks.css";
import "./engagements.css";

import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { Plus } from "lucide-react";
import { useEffect, useState } from "react";

import { api } from "../app/services";
import { PageHeader, SegmentedControl } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { TASK_FILTERS, taskQuery, type TaskFilter } from "./helpers";
import { TaskForm } from "./TaskForm";
import { TaskTable } from "./TaskTable";

export default function TasksPage() {
  const t = useTranslations("engagements");
  const navigate = useNavigate();
  const search = useSearch({ strict: false }) as { new?: "1" };
  const [filter, setFilter] = useState<TaskFilter>("mine");
  const [text, setText] = useState("");
  const [creating, setCreating] = useState(false);
  const input = taskQuery(filter, text);
  const list = useQuery({ queryKey: queryKey("tasks.list", input), queryFn: () => api.tasks.list(input), placeholderData: keepPreviousData });

  useEffect(() => {
    if (search.new === "1") {
      setCreating(true);
      void navigate({ to: ".", search: {}, replace: true } as never);
    }
  }, [search.new, navigate]);

  return (
    <div className="tasks-page" data-tasks-page="">
      <PageHeader
        title={t("tasks.title")}
        description={t("tasks.subtitle")}
        actions={
          <button type="button" className="btn primary" onClick={() => setCreating(true)} data-new-task="">
            <Plus size={16} aria-hidden="true" />
            {t("tasks.new")}
          </button>
        }
      />
      <TaskTable
        tasks={list.data?.items ?? []}
        loading={list.isPending}
        error={list.error}
        search={{ value: text, onChange: setText, placeholder: t("tasks.searchPlaceholder") }}
        toolbar={<SegmentedControl<TaskFilter> size="sm" label={t("tasks.title")} options={TASK_FILTERS.map((f) => ({ value: f, label: t(`tasks.filters.${f}`) }))} value={filter} onChange={setFilter} />}
      />
      <TaskForm open={creating} onOpenChange={setCreating} />
    </div>
  );
}

// The partner page's engagements and open tasks for this customer, with the buttons that open the
// engagement and task forms for it.
import "./engagements.css";

import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { Plus } from "lucide-react";
import { useState } from "react";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { EngagementForm } from "./EngagementForm";
import { formatIsoDate, formatMinorAmount, SECTION_LIMIT } from "./helpers";
import { EngagementStatusPill } from "./parts";
import { TaskForm } from "./TaskForm";
import { TaskTable } from "./TaskTable";

export function PartnerWork(props: { partnerId: string; partnerName: string }) {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const navigate = useNavigate();
  const [newEngagement, setNewEngagement] = useState(false);
  const [newTask, setNewTask] = useState(false);
  const engagementInput = { customerId: props.partnerId, limit: SECTION_LIMIT };
  const taskInput = { customerId: props.partnerId, open: true, limit: SECTION_LIMIT };
  const engagements = useQuery({ queryKey: queryKey("engagements.list", engagementInput), queryFn: () => api.engagements.list(engagementInput) });
  const tasks = useQuery({ queryKey: queryKey("tasks.list", taskInput), queryFn: () => api.tasks.list(taskInput) });
  const customer = { id: props.partnerId, name: props.partnerName };
  const rows = engagements.data?.items ?? [];
  return (
    <section className="partner-work" data-partner-work="">
      <header className="partner-work-head">
        <h2>{t("customerSection.title")}</h2>
        <div className="page-actions">
          <button type="button" className="btn" onClick={() => setNewTask(true)} data-partner-new-task="">
            <Plus size={15} aria-hidden="true" />
            {t("customerSection.newTask")}
          </button>
          <button type="button" className="btn" onClick={() => setNewEngagement(true)} data-partner-new-engagement="">
            <Plus size={15} aria-hidden="true" />
            {t("customerSection.newEngagement")}
          </button>
        </div>
      </header>
      {engagements.isPending ? (
        <span className="skeleton" />
      ) : rows.length === 0 ? (
        <p className="muted">{t("customerSection.noEngagements")}</p>
      ) : (
        <ul className="section-rows">
          {rows.map((e) => {
            const line = [
              t(`type.${e.type}`),
              e.status === "active" && e.nextBillingDate ? `${t("summary.nextBilling")} ${formatIsoDate(e.nextBillingDate)}` : null,
              e.renewalDate ? `${t("summary.renewal")} ${formatIsoDate(e.renewalDate)}` : null,
            ]
              .filter(Boolean)
              .join(" · ");
            return (
              <li key={e.id}>
                <Link to="/pos/engagements/$engagementId" params={{ engagementId: e.id }} data-partner-engagement={e.id}>
                  <span className="two-line">
                    <strong>{e.name}</strong>
                    <span className="muted">{line}</span>
                  </span>
                  <span className="renewal">
                    {e.monthlyValue !== null ? <span className="num">{`${formatMinorAmount(e.monthlyValue, e.currency, locale)} ${t("perPeriod.monthly")}`}</span> : null}
                    {e.openTasks > 0 ? <span className="muted">{`${t("customerSection.openTasks")}: ${e.openTasks}`}</span> : null}
                    <EngagementStatusPill status={e.status} />
                  </span>
                </Link>
              </li>
            );
          })}
        </ul>
      )}
      <h3>{t("customerSection.openTasks")}</h3>
      <TaskTable tasks={tasks.data?.items ?? []} loading={tasks.isPending} error={tasks.error} showCustomer={false} emptyText={t("customerSection.noOpenTasks")} />
      <EngagementForm open={newEngagement} onOpenChange={setNewEngagement} customer={customer} onSaved={(id) => void navigate({ to: "/pos/engagements/$engagementId", params: { engagementId: id } })} />
      <TaskForm open={newTask} onOpenChange={setNewTask} customer={customer} />
    </section>
  );
}

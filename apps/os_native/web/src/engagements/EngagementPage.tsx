// "/pos/engagements/$engagementId": the head with the status menu (closing with open tasks asks and
// then forces), four tiles, and the tabs Tasks, Billing and Time.
import "../styles/blocks.css";
import "./engagements.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { ArrowLeft, ChevronDown, Pencil, Plus, Trash2 } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Badge, PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { ConfirmDialog } from "../settings/SaveBar";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { BillingTab } from "./BillingTab";
import { EngagementForm } from "./EngagementForm";
import type { EngagementRow } from "./EngagementsPage";
import { dropWorkQueries, ENGAGEMENT_LIST_LIMIT, errorMessage, formatHours, formatIsoDate, formatMinorAmount, isPeriodic, needsCloseConfirmation, transitionsOf, usageTone, type Transition } from "./helpers";
import { EngagementStatusPill, RenewalBadge } from "./parts";
import { TaskForm } from "./TaskForm";
import { TaskTable } from "./TaskTable";

type Tab = "tasks" | "billing" | "time";

function Tile(props: { label: string; value: string | React.ReactNode; hint?: string | undefined; tone?: string | null; marker: string }) {
  return (
    <section className={`engagement-tile${props.tone ? ` tone-${props.tone}` : ""}`} data-tile={props.marker}>
      <div className="tile-label">{props.label}</div>
      <div className="tile-value">{props.value}</div>
      {props.hint ? <div className="muted">{props.hint}</div> : null}
    </section>
  );
}

function TasksTab(props: { engagement: EngagementRow }) {
  const t = useTranslations("engagements");
  const [creating, setCreating] = useState(false);
  const input = { engagementId: props.engagement.id, limit: ENGAGEMENT_LIST_LIMIT };
  const list = useQuery({ queryKey: queryKey("tasks.list", input), queryFn: () => api.tasks.list(input) });
  const e = props.engagement;
  return (
    <>
      <TaskTable
        tasks={list.data?.items ?? []}
        loading={list.isPending}
        error={list.error}
        showCustomer={false}
        showEngagement={false}
        toolbar={
          <button type="button" className="btn" onClick={() => setCreating(true)} data-new-task="">
            <Plus size={15} aria-hidden="true" />
            {t("tasks.new")}
          </button>
        }
      />
      <TaskForm open={creating} onOpenChange={setCreating} customer={{ id: e.customerId, name: e.customerName }} engagement={{ id: e.id, name: e.name }} />
    </>
  );
}

function TimeTab(props: { engagementId: string }) {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const client = useQueryClient();
  const input = { engagementId: props.engagementId, limit: ENGAGEMENT_LIST_LIMIT };
  const list = useQuery({ queryKey: queryKey("tasks.listTime", input), queryFn: () => api.tasks.listTime(input) });
  const items = list.data?.items ?? [];
  const remove = async (id: string) => {
    try {
      await api.tasks.deleteTime({ id });
      await dropWorkQueries(client);
      toast.success(t("time.deleted"));
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    }
  };
  if (list.isPending) {
    return <span className="skeleton" />;
  }
  if (items.length === 0) {
    return <p className="muted">{t("time.empty")}</p>;
  }
  return (
    <section className="engagement-card" data-time-tab="">
      <strong data-time-total="">{t("time.total", { hours: formatHours(list.data?.totalMinutes ?? 0, locale) })}</strong>
      <table className="line-table">
        <thead>
          <tr>
            <th>{t("time.columns.date")}</th>
            <th>{t("time.columns.task")}</th>
            <th>{t("time.columns.person")}</th>
            <th className="num">{t("time.columns.duration")}</th>
            <th>{t("time.columns.note")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {items.map((entry) => (
            <tr key={entry.id} data-time-entry={entry.id}>
              <td>{formatIsoDate(entry.date)}</td>
              <td>{entry.taskTitle}</td>
              <td>{entry.userName ?? "—"}</td>
              <td className="num">{t("hoursShort", { hours: formatHours(entry.minutes, locale) })}</td>
              <td>{entry.note ?? ""}</td>
              <td>
                {entry.billedInPeriodId ? (
                  <Badge variant="ok">{t("tasks.billed")}</Badge>
                ) : (
                  <button type="button" className="icon-button" aria-label={t("common.delete")} onClick={() => void remove(entry.id)}>
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export default function EngagementPage({ engagementId }: { engagementId: string }) {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const client = useQueryClient();
  const [tab, setTab] = useState<Tab>("tasks");
  const [editing, setEditing] = useState(false);
  const [asking, setAsking] = useState<Transition | null>(null);
  const got = useQuery({ queryKey: queryKey("engagements.get", { id: engagementId }), queryFn: () => api.engagements.get({ id: engagementId }), retry: false });
  const back = (
    <Link to="/pos/engagements" className="back-link">
      <ArrowLeft size={14} aria-hidden="true" /> {t("back")}
    </Link>
  );
  if (got.isError) {
    return (
      <section className="engagement-page" data-engagement-page="">
        {back}
        <p className="muted">{t("notFound")}</p>
      </section>
    );
  }
  const data = got.data;
  if (!data) {
    return (
      <section className="engagement-page" data-engagement-page="" aria-busy="true">
        {back}
        <span className="skeleton" />
      </section>
    );
  }
  const e = data.engagement;

  const change = async (to: Transition["to"], force: boolean) => {
    try {
      await api.engagements.setStatus({ id: e.id, status: to, ...(force ? { force: true } : {}) });
      await dropWorkQueries(client);
      toast.success(t("statusChanged"));
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    }
  };
  const choose = (transition: Transition) => {
    if (needsCloseConfirmation(transition.to, e.openTasks)) {
      setAsking(transition);
    } else {
      void change(transition.to, false);
    }
  };
  const archive = async () => {
    try {
      await api.engagements.archive({ id: e.id, archived: e.archivedAt === null });
      await dropWorkQueries(client);
      toast.success(t("saved"));
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    }
  };

  const description = [
    t(`type.${e.type}`),
    e.contractRef ? t("summary.contract", { ref: e.contractRef }) : null,
    e.categoryName,
    e.ownerName,
    `${formatIsoDate(e.startDate)} – ${e.endDate ? formatIsoDate(e.endDate) : "…"}`,
  ]
    .filter(Boolean)
    .join(" · ");
  const per = e.billingPeriod ? ` ${t(`perPeriod.${e.billingPeriod}`)}` : "";
  const billingValue =
    e.baseAmount === null
      ? t(`billingModel.${e.billingModel}`)
      : `${e.billingModel === "per_unit" ? `${e.quantity ?? 0} × ` : ""}${formatMinorAmount(e.baseAmount, e.currency, locale)}${per}`;
  const nextBilling = isPeriodic(e) && e.status === "active" ? formatIsoDate(e.nextBillingDate) : "—";
  const usage = data.usage;

  return (
    <section className="engagement-page" data-engagement-page="">
      {back}
      <PageHeader
        eyebrow={
          <Link to="/pos/customers/$partnerId" params={{ partnerId: e.customerId }} data-engagement-customer="">
            {e.customerName}
          </Link>
        }
        title={
          <span className="engagement-title">
            {e.name} <EngagementStatusPill status={e.status} />
            {e.archivedAt ? <Badge variant="neu">{t("actions.archive")}</Badge> : null}
          </span>
        }
        description={description}
        actions={
          <>
            <button type="button" className="btn" onClick={() => setEditing(true)}>
              <Pencil size={15} aria-hidden="true" />
              {t("common.edit")}
            </button>
            {/* Not modal: the confirmation it may open would otherwise inherit the menu's locked page. */}
            <DropdownMenu.Root modal={false}>
              <DropdownMenu.Trigger asChild>
                <button type="button" className="btn" data-status-menu="">
                  {t("columns.status")}
                  <ChevronDown size={15} aria-hidden="true" />
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                  {transitionsOf(e.status).map((tr) => (
                    <DropdownMenu.Item key={tr.to} className="menu-item" onSelect={() => choose(tr)}>
                      {t(`actions.${tr.action}`)}
                    </DropdownMenu.Item>
                  ))}
                  <DropdownMenu.Separator className="menu-separator" />
                  <DropdownMenu.Item className="menu-item" onSelect={() => void archive()}>
                    {e.archivedAt ? t("actions.unarchive") : t("actions.archive")}
                  </DropdownMenu.Item>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </>
        }
      />
      <div className="engagement-tiles">
        <Tile marker="billing" label={t("summary.billing")} value={billingValue} />
        <Tile marker="nextBilling" label={t("summary.nextBilling")} value={nextBilling} />
        {usage ? (
          <Tile
            marker="usage"
            label={t("summary.usage")}
            value={t("summary.usageOf", { used: formatHours(usage.usedMinutes, locale), included: formatHours(usage.includedMinutes, locale) })}
            hint={t("summary.period", { start: formatIsoDate(usage.windowStart), end: formatIsoDate(usage.windowEnd) })}
            tone={usageTone(usage.usedMinutes, usage.includedMinutes)}
          />
        ) : (
          <Tile marker="unbilled" label={t("summary.unbilled")} value={t("hoursShort", { hours: formatHours(data.unbilledMinutes, locale) })} />
        )}
        <Tile marker="renewal" label={t("summary.renewal")} value={<RenewalBadge date={e.renewalDate} />} />
      </div>
      <div className="tab-row" role="tablist">
        {(["tasks", "billing", "time"] as const).map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {t(`tabs.${id}`)}
          </button>
        ))}
      </div>
      {tab === "tasks" ? <TasksTab engagement={e} /> : tab === "billing" ? <BillingTab engagement={e} periods={data.periods} /> : <TimeTab engagementId={e.id} />}
      <EngagementForm open={editing} onOpenChange={setEditing} engagement={e} />
      <ConfirmDialog
        open={asking !== null}
        title={asking ? t(`actions.${asking.action}`) : ""}
        description={t("confirmCloseWithTasks", { count: e.openTasks })}
        stay={t("common.cancel")}
        go={asking ? t(`actions.${asking.action}`) : ""}
        onStay={() => setAsking(null)}
        onGo={() => {
          const chosen = asking;
          setAsking(null);
          if (chosen) {
            void change(chosen.to, true);
          }
        }}
      />
    </section>
  );
}

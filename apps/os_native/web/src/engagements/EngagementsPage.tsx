// "/pos/engagements": every engagement (up to 500) with the type and status filters, sorted and paged
// 20 at a time in the browser; the subtitle adds the sum of the monthly values.
import "../styles/blocks.css";
import "./engagements.css";

import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";

import { api } from "../app/services";
import { DataTable } from "../blocks/DataTable";
import { EmptyState, PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { ENGAGEMENT_STATUSES, ENGAGEMENT_TYPES, type Engagement } from "../contract/engagements";
import type { Infer } from "../contract/schema";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { EngagementForm } from "./EngagementForm";
import { ENGAGEMENT_LIST_LIMIT, ENGAGEMENT_PAGE, formatIsoDate, formatMinorAmount } from "./helpers";
import { EngagementStatusPill, RenewalBadge } from "./parts";

export type EngagementRow = Infer<typeof Engagement>;
type StatusFilter = "" | "renewals" | (typeof ENGAGEMENT_STATUSES)[number];

export default function EngagementsPage() {
  const t = useTranslations("engagements");
  const locale = useLocale();
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [type, setType] = useState("");
  const [status, setStatus] = useState<StatusFilter>("");
  const [creating, setCreating] = useState(false);
  const input = {
    ...(search.trim() ? { search: search.trim() } : {}),
    ...(type ? { type: type as EngagementRow["type"] } : {}),
    ...(status && status !== "renewals" ? { status } : {}),
    ...(status === "renewals" ? { renewalWithinDays: 30 } : {}),
    limit: ENGAGEMENT_LIST_LIMIT,
  };
  const list = useQuery({ queryKey: queryKey("engagements.list", input), queryFn: () => api.engagements.list(input), placeholderData: keepPreviousData });
  const rows = list.data?.items ?? [];
  const monthly = rows.reduce((sum, e) => sum + (e.monthlyValue ?? 0), 0);
  const open = (id: string) => void navigate({ to: "/pos/engagements/$engagementId", params: { engagementId: id } });

  const columns = useMemo<ColumnDef<EngagementRow, unknown>[]>(
    () => [
      {
        id: "name",
        accessorFn: (e) => e.name,
        header: t("columns.name"),
        cell: ({ row }) => {
          const e = row.original;
          const second = [e.contractRef, e.categoryName].filter(Boolean).join(" · ");
          return (
            <div className="two-line">
              <strong>{e.name}</strong>
              {second ? <span className="muted">{second}</span> : null}
            </div>
          );
        },
      },
      { id: "customer", accessorFn: (e) => e.customerName, header: t("columns.customer") },
      { id: "type", accessorFn: (e) => t(`type.${e.type}`), header: t("columns.type") },
      { id: "status", accessorFn: (e) => e.status, header: t("columns.status"), cell: ({ row }) => <EngagementStatusPill status={row.original.status} /> },
      { id: "nextBilling", accessorFn: (e) => (e.status === "active" ? (e.nextBillingDate ?? "") : ""), header: t("columns.nextBilling"), cell: ({ row }) => (row.original.status === "active" ? formatIsoDate(row.original.nextBillingDate) : "—") },
      { id: "renewal", accessorFn: (e) => e.renewalDate ?? "", header: t("columns.renewal"), cell: ({ row }) => <RenewalBadge date={row.original.renewalDate} /> },
      { id: "openTasks", accessorFn: (e) => e.openTasks, header: t("columns.openTasks"), cell: ({ row }) => (row.original.openTasks > 0 ? row.original.openTasks : "—") },
      { id: "monthly", accessorFn: (e) => e.monthlyValue ?? -1, header: t("columns.monthly"), cell: ({ row }) => <span className="num">{formatMinorAmount(row.original.monthlyValue, row.original.currency, locale)}</span> },
    ],
    [t, locale],
  );

  const filtered = search.trim() !== "" || type !== "" || status !== "";
  const newButton = (
    <button type="button" className="btn primary" onClick={() => setCreating(true)} data-new-engagement="">
      <Plus size={16} aria-hidden="true" />
      {t("new")}
    </button>
  );
  const description = monthly > 0 ? `${t("subtitle")} · ${t("columns.monthly")}: ${formatMinorAmount(monthly, "RSD", locale)}` : t("subtitle");
  return (
    <div className="engagements-page" data-engagements-page="">
      <PageHeader title={t("title")} description={description} actions={newButton} />
      <DataTable<EngagementRow>
        columns={columns}
        data={rows}
        loading={list.isPending}
        error={list.error}
        pageSize={ENGAGEMENT_PAGE}
        getRowId={(e) => e.id}
        onRowClick={(e) => open(e.id)}
        searchValue={search}
        onSearchChange={setSearch}
        searchPlaceholder={t("searchPlaceholder")}
        toolbarActions={
          <>
            <select aria-label={t("columns.type")} value={type} onChange={(e) => setType(e.target.value)} data-type-filter="">
              <option value="">{t("allTypes")}</option>
              {ENGAGEMENT_TYPES.map((v) => (
                <option key={v} value={v}>
                  {t(`type.${v}`)}
                </option>
              ))}
            </select>
            <select aria-label={t("columns.status")} value={status} onChange={(e) => setStatus(e.target.value as StatusFilter)} data-status-filter="">
              <option value="">{t("allStatuses")}</option>
              {ENGAGEMENT_STATUSES.map((v) => (
                <option key={v} value={v}>
                  {t(`status.${v}`)}
                </option>
              ))}
              <option value="renewals">{t("renewalsSoon")}</option>
            </select>
          </>
        }
        emptyState={filtered ? undefined : <EmptyState title={t("empty")} description={t("emptyBody")} actions={newButton} />}
      />
      <EngagementForm open={creating} onOpenChange={setCreating} onSaved={open} />
    </div>
  );
}

// The advance orders of the fiscal receipts screen, ten a page: a sortable table on wide screens,
// cards with their progress and one action on narrow ones; a row opens the order's sheet. The
// previous page stays shown while the next one loads.
import "./advances.css";

import { keepPreviousData, useQuery } from "@tanstack/react-query";
import type { ColumnDef } from "@tanstack/react-table";
import { Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { api } from "../../app/services";
import { useNarrow } from "../../app/shell/useNarrow";
import { DataTable, PaginationBar, type Sort } from "../../blocks/DataTable";
import { Badge, Banner, PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { slashDate } from "../../manager/rules";
import { useAmount } from "./format";
import { OrderSheet } from "./OrderSheet";
import { primaryAction, progressPercent, STATUS_BADGES, type Order } from "./rules";

export const ADVANCES_PAGE_SIZE = 10;
// The table's columns by the service's sort fields.
const SORT_FIELDS: Record<string, string> = { createdAt: "createdAt", status: "status", totalAmount: "totalAmount" };

export interface AdvancesTabProps {
  // Opens the fiscal form for a new advance, on the given order when there is one.
  onCreateAdvance: (orderId?: string) => void;
  // An order whose settle view opens by itself (the offer after an advance paid it in full).
  settleOrderId?: string | null;
  onSettleConsumed?: () => void;
}

export function AdvancesTab(props: AdvancesTabProps) {
  const t = useTranslations("pos");
  const narrow = useNarrow();
  const amount = useAmount();
  const [paging, setPaging] = useState({ page: 1, pageSize: ADVANCES_PAGE_SIZE });
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort | null>(null);
  const [open, setOpen] = useState<{ id: string; settle: boolean } | null>(null);
  const input = {
    page: paging.page,
    pageSize: paging.pageSize,
    ...(search.trim() ? { search: search.trim() } : {}),
    ...(sort ? { sortBy: SORT_FIELDS[sort.id] ?? sort.id, sortOrder: sort.desc ? ("desc" as const) : ("asc" as const) } : {}),
  };
  const list = useQuery({ queryKey: queryKey("pos.listAdvanceOrders", input), queryFn: () => api.pos.listAdvanceOrders(input), placeholderData: keepPreviousData });

  const settleId = props.settleOrderId ?? null;
  const consumed = props.onSettleConsumed;
  useEffect(() => {
    if (settleId) {
      setOpen({ id: settleId, settle: true });
      consumed?.();
    }
  }, [settleId, consumed]);

  const status = (o: Pick<Order, "status">) => (
    <Badge variant={STATUS_BADGES[o.status]}>
      <span data-advance-status={o.status}>{t(`advances.status.${o.status}`)}</span>
    </Badge>
  );
  const columns = useMemo<ColumnDef<Order, unknown>[]>(
    () => [
      { id: "createdAt", header: t("advances.columnCreated"), enableSorting: true, cell: ({ row }) => slashDate(row.original.createdAt) },
      { id: "fiscalNumber", header: t("advances.columnFiscalNumber"), enableSorting: false, cell: ({ row }) => <span className="mono">{row.original.fiscalNumber || "—"}</span> },
      { id: "status", header: t("advances.columnStatus"), enableSorting: true, cell: ({ row }) => status(row.original) },
      { id: "totalAmount", header: t("advances.columnTotal"), enableSorting: true, cell: ({ row }) => <span className="num">{amount(row.original.totalAmount)}</span> },
      { id: "advancePaid", header: t("advances.columnPaid"), enableSorting: false, cell: ({ row }) => <span className="num">{amount(row.original.advancePaid)}</span> },
      { id: "remaining", header: t("advances.columnRemaining"), enableSorting: false, cell: ({ row }) => <span className="num">{amount(row.original.remaining)}</span> },
    ],
    [t, amount],
  );

  const rows = list.data?.data ?? [];
  const total = list.data?.total ?? 0;
  const newButton = (
    <button type="button" className="btn primary" onClick={() => props.onCreateAdvance()} data-new-advance="">
      <Plus size={16} aria-hidden="true" />
      {t("advances.newAdvance")}
    </button>
  );
  return (
    <div className="advances" data-advances="">
      <PageHeader title={t("advances.title")} description={t("advances.description")} actions={newButton} />
      {list.isError ? <Banner tone="bad">{t("advances.loadFailed", { message: list.error.message })}</Banner> : null}
      {narrow ? (
        <>
          <input type="search" className="table-search" value={search} placeholder={t("advances.searchPlaceholder")} aria-label={t("advances.searchPlaceholder")} onChange={(e) => {
            setSearch(e.target.value);
            setPaging((p) => ({ ...p, page: 1 }));
          }} />
          {list.data && rows.length === 0 ? <p className="muted">{t("advances.empty")}</p> : null}
          <ul className="advance-cards" aria-busy={list.isFetching}>
            {rows.map((o) => {
              const percent = progressPercent(o);
              const action = primaryAction(o);
              return (
                <li key={o.id} className="advance-card" data-advance-card={o.id}>
                  <button type="button" className="advance-card-open" onClick={() => setOpen({ id: o.id, settle: false })}>
                    <span className="advance-card-head">
                      <strong>{t("advances.detailTitle")}</strong>
                      <span className="advance-card-amount">
                        {amount(o.totalAmount)} {t("invoices.currencyRsd")}
                      </span>
                    </span>
                    <span className="advance-card-meta">
                      {status(o)}
                      <span className="muted">{slashDate(o.createdAt)}</span>
                    </span>
                    <span className="advance-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} aria-label={t("advances.progress", { percent })}>
                      <span style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
                    </span>
                    <span className="advance-card-amounts">
                      <span>
                        {t("advances.paid")} {amount(o.advancePaid)}
                      </span>
                      <span>
                        {t("advances.remaining")} {amount(o.remaining)}
                      </span>
                    </span>
                  </button>
                  {action ? (
                    <button
                      type="button"
                      className={`btn${action === "settle" ? " primary" : ""}`}
                      onClick={() => (action === "settle" ? setOpen({ id: o.id, settle: true }) : props.onCreateAdvance(o.id))}
                      data-card-action={action}
                    >
                      {t(action === "settle" ? "advances.mobileSettle" : "advances.detailNewPayment")}
                    </button>
                  ) : null}
                </li>
              );
            })}
          </ul>
          {total > paging.pageSize ? <PaginationBar pageIndex={paging.page - 1} pageSize={paging.pageSize} total={total} onChange={(index, size) => setPaging({ page: index + 1, pageSize: size })} /> : null}
        </>
      ) : (
        <DataTable<Order>
          columns={columns}
          data={rows}
          query={list}
          getRowId={(o) => o.id}
          searchValue={search}
          searchPlaceholder={t("advances.searchPlaceholder")}
          onSearchChange={(text) => {
            setSearch(text);
            setPaging((p) => ({ ...p, page: 1 }));
          }}
          onPaginationChange={(page, pageSize) => setPaging({ page, pageSize })}
          onSortingChange={(next) => {
            setSort(next);
            setPaging((p) => ({ ...p, page: 1 }));
          }}
          onRowClick={(o) => setOpen({ id: o.id, settle: false })}
          emptyMessage={t("advances.empty")}
        />
      )}
      <OrderSheet
        orderId={open?.id ?? null}
        startInSettle={open?.settle ?? false}
        onClose={() => setOpen(null)}
        onNewPayment={(id) => {
          setOpen(null);
          props.onCreateAdvance(id);
        }}
      />
    </div>
  );
}

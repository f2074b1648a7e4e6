// "/pos/invoices": every document in one list (online first, the offline rows when the back end is
// out of reach), the tabs with their counts, the filters, the selection with its bulk actions and a
// row's PDF preview. The forms open from here through the address's "new" and "invoice".
import "../../styles/blocks.css";
import "./list.css";

import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { FileText, Plus } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { useNarrow } from "../../app/shell/useNarrow";
import { DataTable, type Sort } from "../../blocks/DataTable";
import { Badge, PageHeader, SegmentedControl } from "../../blocks/parts";
import { onlineFirst } from "../../core/connectivity";
import { useOffline } from "../../core/useOffline";
import { queryKey } from "../../contract/client";
import type { InvoiceListItem } from "../../contract/shared";
import { offlineInvoiceRows } from "../../fiscal/offlineServices";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { FiscalTabs } from "../advances/AdvancesScreen";
import { isFiscalDocument, paymentBadge, sdcTypeCode, stateBadges, type BadgeSpec } from "./badges";
import { BulkBar, ExportAllButton } from "./BulkBar";
import { ListFilters } from "./ListFilters";
import { CardActionButton } from "../detail/cardAction";
import { PdfPreview } from "./PdfPreview";
import { isFiscalMode, isWireTransferMode, listInput, PAGE_SIZE, type Direction, type DocumentKind, type ListInput, type ListState, type Period, type StatusFilter } from "./query";
import { shortDate } from "./dates";

export type ListRow = InvoiceListItem;
export type ListTab = "all" | "invoice" | "fiscal" | "drafts";

export interface InvoiceListProps {
  direction: Direction | null;
  kind: DocumentKind | null;
  drafts: boolean;
}

export interface ListAnswer {
  data: ListRow[];
  total: number;
  page?: number;
  pageSize?: number;
}

// The offline rows of the till: queued sales first for fiscal receipts, then the synced history.
async function offlinePage(input: ListInput): Promise<ListAnswer> {
  const kind = input.documentKind === "all" ? undefined : input.documentKind;
  const rows = await offlineInvoiceRows({ ...(kind ? { documentKind: kind } : {}), ...(input.direction ? { direction: input.direction } : {}) });
  return { data: rows as unknown as ListRow[], total: rows.length, page: 1, pageSize: Math.max(rows.length, 1) };
}

export function readList(input: ListInput): Promise<ListAnswer> {
  return onlineFirst(async () => (await api.pos.listInvoices(input as never)) as unknown as ListAnswer, () => offlinePage(input));
}

function money(locale: string, amount: unknown): string {
  const n = Number(amount);
  return Number.isFinite(n) ? new Intl.NumberFormat(locale === "en" ? "en-GB" : "sr-Latn-RS", { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n) : "—";
}

export function BadgeView(props: { spec: BadgeSpec }) {
  const t = useTranslations("pos");
  const label = props.spec.key ? t(`invoices.${props.spec.key}`) : (props.spec.text ?? "");
  return <Badge variant={props.spec.tone}>{`${props.spec.prefix ?? ""}${label}`}</Badge>;
}

function tabOf(kind: DocumentKind | null, drafts: boolean): ListTab | null {
  if (drafts) {
    return "drafts";
  }
  return kind === "all" || kind === "invoice" || kind === "fiscal" ? kind : null;
}

export function InvoiceListScreen(props: InvoiceListProps) {
  const t = useTranslations("pos");
  const locale = useLocale();
  const navigate = useNavigate();
  const narrow = useNarrow();
  const offline = useOffline();
  const queryClient = useQueryClient();
  const kind: DocumentKind = props.kind ?? "invoice";
  const [paging, setPaging] = useState({ page: 1, pageSize: PAGE_SIZE });
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort | null>(null);
  const [status, setStatus] = useState<StatusFilter>({ states: [], payment: null, sef: null });
  const [period, setPeriod] = useState<Period>(null);
  const [categoryIds, setCategoryIds] = useState<string[]>([]);
  const [direction, setDirection] = useState<Direction | null>(props.direction);
  const [chosen, setChosen] = useState<Map<string, ListRow>>(new Map());
  const [preview, setPreview] = useState<ListRow | null>(null);
  const pageIntent = kind === "fiscal" || kind === "advance" ? "fiscalization" : "invoice";
  useEffect(() => setDirection(props.direction), [props.direction]);

  const state: ListState = { ...paging, search, direction, kind, drafts: props.drafts, sort, status, period, categoryIds, pageIntent };
  const input = listInput(state, new Date());
  const fiscal = isFiscalMode(state);
  const wire = isWireTransferMode(state);
  const list = useQuery({ queryKey: queryKey("pos.listInvoices", input), queryFn: () => readList(input), placeholderData: keepPreviousData });
  const summaryInput = direction ? { direction } : {};
  const summary = useQuery({ queryKey: queryKey("pos.getInvoiceListSummary", summaryInput), queryFn: () => api.pos.getInvoiceListSummary(summaryInput), enabled: !offline });
  const listStamp = list.dataUpdatedAt;
  const refetchSummary = summary.refetch;
  useEffect(() => {
    if (listStamp && !offline) {
      void refetchSummary();
    }
  }, [listStamp, offline, refetchSummary]);

  // A new query, kind or direction starts with nothing chosen.
  const queryText = JSON.stringify({ ...input, page: undefined, pageSize: undefined });
  useEffect(() => setChosen(new Map()), [queryText]);

  const rows = list.data?.data ?? [];
  const total = list.data?.total ?? 0;
  const anyPurchase = rows.some((r) => r.direction === "purchase");
  const tabsShown = direction !== "purchase" && !(narrow && !fiscal);
  const tab = tabOf(kind, props.drafts);
  const now = new Date();

  const go = (next: { documentKind: DocumentKind; drafts?: boolean }) =>
    void navigate({ to: "/pos/invoices", search: { ...(props.direction ? { direction: props.direction } : {}), documentKind: next.documentKind, ...(next.drafts ? { drafts: true } : {}) } });
  const resetPage = () => setPaging((p) => ({ ...p, page: 1 }));
  const open = (row: ListRow) => {
    const operation = row.recordKind === "fiscal_operation";
    const id = operation ? (row.sourceInvoiceId ?? row.id) : row.id;
    void navigate({ to: "/pos/invoices", search: (prev: object) => ({ ...prev, invoice: id, fiscalRow: operation ? (row.fiscalRowId ?? row.id) : undefined }) } as never);
  };
  const askPreview = (row: ListRow) => {
    if (row.state !== "final" && row.state !== "cancelled") {
      toast.error(t("invoices.toastPdfNotFinal"));
      return;
    }
    setPreview(row);
  };

  const typeLabel = (row: ListRow) => {
    const code = sdcTypeCode(row.invoiceType, row.transactionType);
    return code ? t(`invoices.sdcTypeCode.${code}`) : String(row.invoiceType ?? "");
  };
  const invoiceTypeText = (n: number | undefined) => {
    const names = ["normal", "proforma", "copy", "training", "advance"];
    const name = names[n ?? 0];
    return name ? t(`invoices.sdcInvoiceType.${name}`) : String(n);
  };
  const transactionText = (n: number) => (n === 0 ? t("invoices.sdcTransactionType.sale") : n === 1 ? t("invoices.sdcTransactionType.refund") : String(n));
  const amountCell = (row: ListRow) => (
    <span className="num">
      {money(locale, row.amount)} {row.currency || "RSD"}
    </span>
  );
  const stateCell = (row: ListRow) => (
    <span className="badges">
      {stateBadges(row).map((b, i) => (
        <BadgeView key={i} spec={b} />
      ))}
    </span>
  );
  const paymentCell = (row: ListRow) => {
    const badge = paymentBadge(row, now);
    if (!badge) {
      return "—";
    }
    return (
      <span className="payment-badge" data-payment-badge={badge.overdue ? "overdue" : row.paymentStatus}>
        <Badge variant={badge.tone}>{`${t(`invoices.${badge.key}`)}${badge.overdue ? ` · ${t("invoices.paymentStatusOverdue")}` : ""}`}</Badge>
        {badge.overdue && row.dueDate ? <span className="muted"> {shortDate(row.dueDate)}</span> : null}
      </span>
    );
  };

  const columns = useMemo<ColumnDef<ListRow, unknown>[]>(() => {
    const select: ColumnDef<ListRow, unknown> = {
      id: "select",
      enableSorting: false,
      header: () => {
        const onPage = rows.filter((r) => chosen.has(r.id)).length;
        return (
          <input
            type="checkbox"
            aria-label={t("invoices.selectPage")}
            checked={rows.length > 0 && onPage === rows.length}
            ref={(el) => {
              if (el) el.indeterminate = onPage > 0 && onPage < rows.length;
            }}
            onChange={(e) => {
              const next = new Map(chosen);
              rows.forEach((r) => (e.target.checked ? next.set(r.id, r) : next.delete(r.id)));
              setChosen(next);
            }}
            data-select-page=""
          />
        );
      },
      cell: ({ row }) => (
        <input
          type="checkbox"
          aria-label={t("invoices.selectRow")}
          checked={chosen.has(row.original.id)}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => {
            const next = new Map(chosen);
            if (e.target.checked) next.set(row.original.id, row.original);
            else next.delete(row.original.id);
            setChosen(next);
          }}
        />
      ),
    };
    const issued: ColumnDef<ListRow, unknown> = { id: "issuedAt", header: t("invoices.issuedDate"), cell: ({ row }) => shortDate(row.original.issuedAt) };
    const amount: ColumnDef<ListRow, unknown> = { id: "amount", header: () => <span className="num">{t("invoices.amount")}</span>, cell: ({ row }) => amountCell(row.original) };
    const state: ColumnDef<ListRow, unknown> = { id: "state", enableSorting: false, header: t("invoices.state"), cell: ({ row }) => stateCell(row.original) };
    const payment: ColumnDef<ListRow, unknown> = { id: "paymentStatus", enableSorting: false, header: t("invoices.paymentStatus"), cell: ({ row }) => paymentCell(row.original) };
    const pdf: ColumnDef<ListRow, unknown> = {
      id: "actions",
      enableSorting: false,
      header: () => <span className="visually-hidden">{t("invoices.pdfPreviewTitle")}</span>,
      cell: ({ row }) =>
        row.original.recordKind === "fiscal_operation" || isFiscalDocument(row.original) ? null : (
          <button type="button" className="icon-button" aria-label={t("invoices.actionPdf")} title={t("invoices.actionPdf")} onClick={(e) => (e.stopPropagation(), askPreview(row.original))} data-row-pdf="">
            <FileText size={15} aria-hidden="true" />
          </button>
        ),
    };
    const plain = (id: string, header: string, value: (r: ListRow) => string | null | undefined, sortable = false): ColumnDef<ListRow, unknown> => ({
      id,
      enableSorting: sortable,
      header,
      cell: ({ row }) => value(row.original) || "—",
    });
    // Categories stand before the amount while online.
    const categories: ColumnDef<ListRow, unknown>[] = offline
      ? []
      : [plain("categories", t("invoices.categories"), (r) => (r.categories ?? []).map((c) => c.path || c.name).join(", "))];
    let out: ColumnDef<ListRow, unknown>[];
    if (fiscal) {
      out = [
        issued,
        plain("fiscalNumber", t("invoices.fiscalNumber"), (r) => r.fiscalNumber),
        state,
        plain("invoiceType", t("invoices.invoiceType"), (r) => invoiceTypeText(r.invoiceType)),
        plain("transactionType", t("invoices.transactionType"), (r) => transactionText(r.transactionType)),
        plain("user", t("invoices.user"), (r) => r.userName),
        ...categories,
        amount,
      ];
    } else if (wire) {
      out = [
        { ...issued, enableSorting: false },
        {
          id: "documentNumber",
          enableSorting: false,
          header: t("invoices.documentNumber"),
          cell: ({ row }) => (
            <span className="stack">
              <span>{row.original.documentNumber || row.original.fiscalNumber || "—"}</span>
              {row.original.sefInvoiceId ? <span className="muted">{`SEF ${row.original.sefInvoiceId}`}</span> : null}
            </span>
          ),
        },
        anyPurchase
          ? plain("counterparty", t("invoices.counterparty"), (r) => (r.direction === "purchase" ? r.supplierName : r.buyerName))
          : plain("buyer", t("invoices.buyer"), (r) => r.buyerName ?? r.buyerTin),
        state,
        payment,
        ...categories,
        { ...amount, enableSorting: false },
        pdf,
      ];
    } else {
      out = [
        ...(props.direction ? [] : [plain("direction", t("invoices.direction"), (r) => (r.direction === "purchase" ? t("invoices.directionPurchase") : t("invoices.directionSales")), true)]),
        { ...issued, enableSorting: false },
        plain("documentNumber", t("invoices.documentNumber"), (r) => r.documentNumber || r.fiscalNumber),
        ...(direction === "purchase" || anyPurchase ? [plain("supplier", t("invoices.supplier"), (r) => (r.direction === "purchase" ? r.supplierName : null))] : []),
        state,
        plain("type", t("invoices.type"), typeLabel, true),
        plain("transactionType", t("invoices.transaction"), (r) => transactionText(r.transactionType), true),
        payment,
        ...categories,
        { ...amount, enableSorting: false },
        pdf,
      ];
    }
    return narrow ? out : [select, ...out];
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fiscal, wire, anyPurchase, narrow, chosen, rows, locale, t, props.direction, direction, offline]);

  const counts = summary.data?.counts;
  const tabLabel = (key: string, count: number | undefined) => (
    <>
      {t(key)} {count === undefined ? null : <span className="muted" data-tab-count="">{count}</span>}
    </>
  );
  const last30 = summary.data?.last30Days.amount;
  const description = [
    t("invoices.documentCount", { count: total }),
    last30 === undefined
      ? null
      : last30 >= 1_000_000
        ? t("invoices.last30DaysAmountMillions", { amount: (last30 / 1_000_000).toLocaleString(locale === "en" ? "en-GB" : "sr-Latn-RS", { minimumFractionDigits: 1, maximumFractionDigits: 1 }) })
        : t("invoices.last30DaysAmount", { amount: money(locale, last30) }),
  ]
    .filter(Boolean)
    .join(" · ");
  const title = direction === "purchase" ? t("invoices.pageTitlePurchase") : fiscal && !tabsShown ? t("invoices.pageTitleFiscal") : t("invoices.titlePlural");
  const newSearch = fiscal ? { new: "1" as const, documentKind: "fiscal" } : { new: "1" as const, ...(direction ? { direction } : {}) };
  const createButton = (
    <Link to="/pos/invoices" search={newSearch} className="btn primary" {...(fiscal ? { "data-new-fiscal-receipt": "" } : { "data-new-invoice": "" })}>
      <Plus size={16} aria-hidden="true" />
      {fiscal ? t("invoices.newFiscalReceipt") : t("invoices.newInvoice")}
    </Link>
  );
  const headerActions = (
    <>
      {offline || narrow ? null : <ExportAllButton input={input} />}
      {fiscal ? null : (
        <Link to="/pos/invoices" search={{ new: "1", documentKind: "fiscal" }} className="btn" data-new-fiscal-receipt="">
          {t("invoices.newFiscalReceipt")}
        </Link>
      )}
      {createButton}
    </>
  );

  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: [["pos", "listInvoices"]] });
    setChosen(new Map());
  };

  return (
    <section className="page invoice-list" data-invoice-list="">
      <PageHeader title={title} description={description || undefined} actions={headerActions} />
      {kind === "fiscal" ? <FiscalTabs current="fiscal" /> : null}
      {tabsShown ? (
        <div className="invoice-tabs" data-invoice-tabs="">
          <SegmentedControl<ListTab>
            label={t("invoices.tabsLabel")}
            options={[
              { value: "all", label: tabLabel("invoices.tabAll", counts?.all) },
              { value: "invoice", label: tabLabel("invoices.tabInvoice", counts?.invoice) },
              { value: "fiscal", label: tabLabel("invoices.tabFiscal", counts?.fiscal) },
              { value: "drafts", label: tabLabel("invoices.tabDrafts", counts?.drafts) },
            ]}
            value={tab ?? ("" as ListTab)}
            onChange={(next) => (next === "drafts" ? go({ documentKind: "all", drafts: true }) : go({ documentKind: next }))}
          />
        </div>
      ) : null}
      <ListFilters
        offline={offline}
        fiscal={fiscal}
        kind={kind}
        fixedDirection={props.direction}
        direction={direction}
        status={status}
        period={period}
        categoryIds={categoryIds}
        onDirection={(d) => (setDirection(d), resetPage())}
        onCategories={(ids) => (setCategoryIds(ids), resetPage())}
        onStatus={(s) => (setStatus(s), resetPage())}
        onPeriod={(p) => (setPeriod(p), resetPage())}
        onClear={() => {
          setStatus({ states: [], payment: null, sef: null });
          setPeriod(null);
          setCategoryIds([]);
          if (!props.direction) setDirection(null);
          resetPage();
        }}
      />
      {chosen.size > 0 && !narrow ? (
        <BulkBar chosen={[...chosen.values()]} total={total} input={input} offline={offline} fiscal={fiscal} onChosen={(rows) => setChosen(new Map(rows.map((r) => [r.id, r])))} onRefresh={refresh} />
      ) : null}
      {narrow ? (
        <NarrowList rows={rows} loading={list.isFetching} money={(r) => `${money(locale, r.amount)} ${r.currency || "RSD"}`} stateCell={stateCell} paymentCell={paymentCell} open={open} />
      ) : (
        <DataTable<ListRow>
          columns={columns}
          data={rows}
          query={list}
          getRowId={(row) => row.id}
          searchValue={search}
          onSearchChange={(text) => (setSearch(text), resetPage())}
          onPaginationChange={(page, pageSize) => setPaging({ page, pageSize })}
          onSortingChange={(next) => (setSort(next), resetPage())}
          searchPlaceholder={t("invoices.searchPlaceholder")}
          emptyMessage={t("invoices.emptyList")}
          onRowClick={open}
        />
      )}
      {preview ? <PdfPreview row={preview} onClose={() => setPreview(null)} /> : null}
    </section>
  );
}

function NarrowList(props: {
  rows: ListRow[];
  loading: boolean;
  money: (r: ListRow) => string;
  stateCell: (r: ListRow) => ReactNode;
  paymentCell: (r: ListRow) => ReactNode;
  open: (r: ListRow) => void;
}) {
  const t = useTranslations("pos");
  if (props.rows.length === 0) {
    return <p className="table-empty">{props.loading ? "…" : t("invoices.emptyList")}</p>;
  }
  return (
    <ul className="invoice-cards" data-invoice-cards="">
      {props.rows.map((r) => {
        const struck = r.state === "cancelled" || ["rejected", "storno", "cancelled", "deleted"].includes((r.efakturaStatus ?? "").toLowerCase());
        return (
          <li key={r.id} className={`invoice-card${struck ? " struck" : ""}`} data-invoice-card={r.id}>
            <button type="button" onClick={() => props.open(r)}>
              <span className="invoice-card-title">{r.documentNumber || r.fiscalNumber || r.buyerName || r.supplierName || "—"}</span>
              <span className="invoice-card-amount">{props.money(r)}</span>
              <span className="invoice-card-meta muted">{[r.direction === "purchase" ? r.supplierName : r.buyerName, shortDate(r.issuedAt)].filter(Boolean).join(" · ")}</span>
              <span className="invoice-card-badges">
                {props.stateCell(r)} {r.paymentStatus ? props.paymentCell(r) : null}
              </span>
            </button>
            <CardActionButton row={r} />
          </li>
        );
      })}
    </ul>
  );
}


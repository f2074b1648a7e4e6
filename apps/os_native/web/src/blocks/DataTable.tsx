// The data table: local or server paging and sorting, the search box reported after 300 ms of quiet,
// row virtualisation for long lists, loading lines, the error row, the empty message and the
// pagination bar.
import "../styles/blocks.css";

import {
  flexRender,
  getCoreRowModel,
  getPaginationRowModel,
  getSortedRowModel,
  useReactTable,
  type ColumnDef,
  type PaginationState,
  type SortingState,
} from "@tanstack/react-table";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, ArrowUpDown, ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { useNarrow } from "../app/shell/useNarrow";
import { useTranslations } from "../i18n/MessageProvider";
import { useDebouncedReport } from "./debounce";
import { clampPageIndex, PAGE_SIZES, pageRange, showsPagination } from "./paging";

export const VIRTUAL_THRESHOLD = 100;
export const VIRTUAL_HEIGHT_PX = 600;
export const ROW_ESTIMATE_PX = 50;
export const OVERSCAN_ROWS = 5;

// What a server list answers besides its rows, and the query's own flags.
export interface TableQuery {
  data?: { page?: number; pageSize?: number; total?: number } | undefined;
  isPending?: boolean;
  isFetching?: boolean;
  error?: unknown;
}

export interface Sort {
  id: string;
  desc: boolean;
}

export interface DataTableProps<T> {
  columns: ColumnDef<T, unknown>[];
  data: readonly T[];
  query?: TableQuery;
  loading?: boolean;
  error?: unknown;
  enablePagination?: boolean;
  enableSorting?: boolean;
  enableVirtualization?: boolean;
  virtualizationThreshold?: number;
  pageSize?: number;
  searchValue?: string;
  onSearchChange?: (text: string) => void;
  onPaginationChange?: (page: number, pageSize: number) => void;
  onSortingChange?: (sort: Sort | null) => void;
  searchPlaceholder?: string;
  toolbarActions?: ReactNode;
  toolbarAlign?: "start" | "end";
  toolbarEnd?: ReactNode;
  emptyMessage?: ReactNode;
  emptyState?: ReactNode;
  onRowClick?: (row: T) => void;
  getRowId?: (row: T) => string;
}

function errorText(error: unknown): string | null {
  if (!error) {
    return null;
  }
  return error instanceof Error && error.message ? error.message : "";
}

export function DataTable<T>(props: DataTableProps<T>) {
  const t = useTranslations("common");
  const server = props.query !== undefined;
  const localSize = props.pageSize ?? 10;
  const answer = props.query?.data;
  const [pagination, setPagination] = useState<PaginationState>({ pageIndex: (answer?.page ?? 1) - 1, pageSize: answer?.pageSize ?? localSize });
  const [sorting, setSorting] = useState<SortingState>([]);
  const [search, setSearch] = useState(props.searchValue ?? "");
  useDebouncedReport(search, props.onSearchChange);

  // Server mode keeps its page in step with the answer's.
  useEffect(() => {
    if (server && answer) {
      setPagination((p) => ({ pageIndex: (answer.page ?? p.pageIndex + 1) - 1, pageSize: answer.pageSize ?? p.pageSize }));
    }
  }, [server, answer?.page, answer?.pageSize]);

  const total = server ? (answer?.total ?? props.data.length) : props.data.length;
  const getRowId = props.getRowId;
  const table = useReactTable<T>({
    columns: props.columns,
    data: props.data as T[],
    ...(getRowId ? { getRowId: (row: T) => getRowId(row) } : {}),
    state: { pagination, sorting },
    manualPagination: server,
    manualSorting: server,
    enableSorting: server || (props.enableSorting ?? true),
    ...(server ? { pageCount: Math.max(1, Math.ceil(total / pagination.pageSize)) } : {}),
    onPaginationChange: (updater) => {
      const next = typeof updater === "function" ? updater(pagination) : updater;
      setPagination(next);
      if (server) {
        props.onPaginationChange?.(next.pageIndex + 1, next.pageSize);
      }
    },
    onSortingChange: (updater) => {
      const next = typeof updater === "function" ? updater(sorting) : updater;
      setSorting(next);
      if (server) {
        const first = next[0];
        props.onSortingChange?.(first ? { id: first.id, desc: first.desc } : null);
      }
    },
    getCoreRowModel: getCoreRowModel(),
    ...(server ? {} : { getSortedRowModel: getSortedRowModel<T>() }),
    ...(server || props.enablePagination === false ? {} : { getPaginationRowModel: getPaginationRowModel<T>() }),
  });

  // A local page past the last (after rows went away) moves back.
  useEffect(() => {
    if (!server) {
      const clamped = clampPageIndex(pagination.pageIndex, pagination.pageSize, total);
      if (clamped !== pagination.pageIndex) {
        setPagination({ ...pagination, pageIndex: clamped });
      }
    }
  }, [server, total, pagination]);

  const rows = table.getRowModel().rows;
  const loading = props.loading || props.query?.isPending || (props.query?.isFetching && props.data.length === 0);
  const failure = errorText(props.error ?? props.query?.error);
  const virtual = (props.enableVirtualization ?? false) && rows.length >= (props.virtualizationThreshold ?? VIRTUAL_THRESHOLD);
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: virtual ? rows.length : 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN_ROWS,
  });
  const columnCount = table.getVisibleLeafColumns().length;

  let body: ReactNode;
  if (loading) {
    body = [0, 1].map((i) => (
      <tr key={`skeleton-${i}`} className="table-skeleton">
        <td colSpan={columnCount}>
          <span className="skeleton" />
        </td>
      </tr>
    ));
  } else if (failure !== null) {
    body = (
      <tr>
        <td colSpan={columnCount} className="table-error" data-table-error="">
          {t("messages.errorRow", { message: failure || t("messages.anError") })}
        </td>
      </tr>
    );
  } else if (rows.length === 0) {
    body = (
      <tr>
        <td colSpan={columnCount} className="table-empty" data-table-empty="">
          {props.emptyState ?? props.emptyMessage ?? t("messages.noResults")}
        </td>
      </tr>
    );
  } else {
    const shown = virtual ? virtualizer.getVirtualItems().map((v) => ({ row: rows[v.index]!, v })) : rows.map((row) => ({ row, v: null }));
    const before = virtual ? (virtualizer.getVirtualItems()[0]?.start ?? 0) : 0;
    const after = virtual ? virtualizer.getTotalSize() - (virtualizer.getVirtualItems().at(-1)?.end ?? 0) : 0;
    body = (
      <>
        {before > 0 ? <tr style={{ height: before }} aria-hidden="true" /> : null}
        {shown.map(({ row, v }) => (
          <tr
            key={row.id}
            data-index={v?.index}
            ref={v ? virtualizer.measureElement : undefined}
            className={props.onRowClick ? "clickable" : undefined}
            onClick={props.onRowClick ? () => props.onRowClick!(row.original) : undefined}
            data-row-id={row.id}
          >
            {row.getVisibleCells().map((cell) => (
              <td key={cell.id}>{flexRender(cell.column.columnDef.cell, cell.getContext())}</td>
            ))}
          </tr>
        ))}
        {after > 0 ? <tr style={{ height: after }} aria-hidden="true" /> : null}
      </>
    );
  }

  const toolbar = props.onSearchChange || props.toolbarActions || props.toolbarEnd;
  return (
    <div className="data-table" data-data-table="">
      {toolbar ? (
        <div className={`table-toolbar${props.toolbarAlign === "end" ? " end" : ""}`}>
          {props.onSearchChange ? (
            <input type="search" className="table-search" value={search} placeholder={props.searchPlaceholder ?? t("messages.search")} aria-label={props.searchPlaceholder ?? t("messages.search")} onChange={(e) => setSearch(e.target.value)} />
          ) : null}
          {props.toolbarActions}
          {props.toolbarEnd ? <div className="toolbar-end">{props.toolbarEnd}</div> : null}
        </div>
      ) : null}
      <div className={`table-scroll${virtual ? " virtual" : ""}`} ref={scroller} style={virtual ? { height: VIRTUAL_HEIGHT_PX } : undefined}>
        <table>
          <thead>
            {table.getHeaderGroups().map((group) => (
              <tr key={group.id}>
                {group.headers.map((header) => {
                  const title = header.isPlaceholder ? null : flexRender(header.column.columnDef.header, header.getContext());
                  if (!header.column.getCanSort() || header.isPlaceholder) {
                    return <th key={header.id}>{title}</th>;
                  }
                  const dir = header.column.getIsSorted();
                  const Arrow = dir === "asc" ? ArrowUp : dir === "desc" ? ArrowDown : ArrowUpDown;
                  return (
                    <th key={header.id} aria-sort={dir === "asc" ? "ascending" : dir === "desc" ? "descending" : "none"}>
                      <button type="button" className="sort-button" onClick={header.column.getToggleSortingHandler()}>
                        {title}
                        <Arrow size={14} aria-hidden="true" />
                      </button>
                    </th>
                  );
                })}
              </tr>
            ))}
          </thead>
          <tbody>{body}</tbody>
        </table>
      </div>
      {(props.enablePagination ?? true) && !loading && failure === null && showsPagination(total) ? (
        <PaginationBar pageIndex={pagination.pageIndex} pageSize={pagination.pageSize} total={total} onChange={(pageIndex, pageSize) => table.setPagination({ pageIndex, pageSize })} />
      ) : null}
    </div>
  );
}

export function PaginationBar(props: { pageIndex: number; pageSize: number; total: number; onChange: (pageIndex: number, pageSize: number) => void; sizes?: readonly number[] }) {
  const t = useTranslations("common");
  const narrow = useNarrow();
  const range = pageRange(props.pageIndex, props.pageSize, props.total);
  const last = range.pageCount - 1;
  const go = (index: number) => props.onChange(index, props.pageSize);
  const button = (label: string, Icon: typeof ChevronLeft, index: number, disabled: boolean) => (
    <button type="button" className="icon-button" onClick={() => go(index)} disabled={disabled}>
      <span className="visually-hidden">{label}</span>
      <Icon size={16} aria-hidden="true" />
    </button>
  );
  return (
    <div className="pagination" data-pagination="">
      <span className="pagination-range">{t("messages.showingRange", { from: range.from, to: range.to, total: range.total })}</span>
      <label className="pagination-size">
        <span>{t("messages.rowsPerPage")}</span>
        <select value={props.pageSize} onChange={(e) => props.onChange(0, Number(e.target.value))}>
          {(props.sizes ?? PAGE_SIZES).map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
      <span className="pagination-page">{t("messages.pageOf", { page: props.pageIndex + 1, total: range.pageCount })}</span>
      <span className="pagination-buttons">
        {narrow ? null : button(t("messages.goToFirstPage"), ChevronsLeft, 0, props.pageIndex <= 0)}
        {button(t("messages.goToPreviousPage"), ChevronLeft, props.pageIndex - 1, props.pageIndex <= 0)}
        {button(t("messages.goToNextPage"), ChevronRight, props.pageIndex + 1, props.pageIndex >= last)}
        {narrow ? null : button(t("messages.goToLastPage"), ChevronsRight, last, props.pageIndex >= last)}
      </span>
    </div>
  );
}

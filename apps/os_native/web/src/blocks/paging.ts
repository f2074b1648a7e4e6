// The pagination bar's numbers: the shown range, the page count and the page kept inside it.
export const PAGE_SIZES = [10, 20, 30, 50, 100] as const;

export interface PageRange {
  from: number;
  to: number;
  total: number;
  // Never below 1, so "Page 1 of 1" shows for an empty list.
  pageCount: number;
}

// pageIndex counts from 0.
export function pageRange(pageIndex: number, pageSize: number, total: number): PageRange {
  const pageCount = Math.max(1, Math.ceil(total / pageSize));
  return {
    from: total === 0 ? 0 : pageIndex * pageSize + 1,
    to: Math.min((pageIndex + 1) * pageSize, total),
    total,
    pageCount,
  };
}

// A page past the last (rows deleted, a smaller total) moves back to the last page.
export function clampPageIndex(pageIndex: number, pageSize: number, total: number): number {
  const last = Math.max(0, Math.ceil(total / pageSize) - 1);
  return Math.min(Math.max(0, pageIndex), last);
}

// The bar shows only when there is something to page through.
export function showsPagination(total: number, enabled = true): boolean {
  return enabled && total > 0;
}

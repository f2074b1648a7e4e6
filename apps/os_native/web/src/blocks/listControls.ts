// A list page's paging, search text and sort, kept by the page and handed to the crud page as props
// (`bind`, and `sortBind` where the list sorts); and the sort the server is asked for (narrow screens
// list by name).
import { useState } from "react";

import type { Sort } from "./DataTable";

export function useListControls(pageSize = 10) {
  const [paging, setPaging] = useState({ page: 1, pageSize });
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort | null>(null);
  const bind = {
    page: paging.page,
    pageSize: paging.pageSize,
    onPageChange: (page: number, pageSize: number) => setPaging({ page, pageSize }),
    search,
    onSearchChange: setSearch,
  };
  const sortBind = { sort, onSortChange: setSort };
  return { paging, setPaging, search, sort, bind, sortBind };
}

// `field` names the server's sort field for a column.
export function serverSort(sort: Sort | null, narrow: boolean, field: (column: string) => string = (column) => column): { sortBy?: string; sortOrder?: "asc" | "desc" } {
  const shown = narrow ? { id: "name", desc: false } : sort;
  return shown ? { sortBy: field(shown.id), sortOrder: shown.desc ? "desc" : "asc" } : {};
}

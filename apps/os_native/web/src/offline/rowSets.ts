// The row-set protocol between the local collections and the back end's "/sync/" endpoint. Only this
// module knows it, so it can change without touching a collection or a reader:
//   GET {api}/sync/{shape}?{parameters}&_v=2  with the session's "Authorization: Bearer …"
//   200 {"rows": [ {...}, ... ]}  — the organisation's whole row set for the shape, snake_case columns,
//   every row with an "id"; no resumption and no live updates: each load fetches the set again.
// Any other status, or a body without a "rows" list, is a sync error. docs/offline-sync-protocol.md
// (beside package.json) is the same contract written for the back end's owners.
export type Row = Record<string, unknown>;

export const ROW_SET_VERSION = "2";

export class RowSetError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = "RowSetError";
  }
}

export interface RowSetTransport {
  fetchRows(url: URL, headers: Record<string, string>): Promise<Row[]>;
}

export function rowSetUrl(apiBaseUrl: string, shape: string, params: Readonly<Record<string, string>>, origin: string): URL {
  const url = new URL(`${apiBaseUrl.replace(/\/+$/, "")}/sync/${encodeURIComponent(shape)}`, origin);
  for (const [name, value] of Object.entries(params)) {
    url.searchParams.set(name, value);
  }
  url.searchParams.set("_v", ROW_SET_VERSION);
  return url;
}

export const httpRowSets: RowSetTransport = {
  async fetchRows(url, headers) {
    // A network failure rejects here with the browser's own error, which the caller tells apart.
    const response = await fetch(url, { method: "GET", headers, cache: "no-store", credentials: "omit" });
    if (!response.ok) {
      throw new RowSetError(`row set ${url.pathname} answered ${response.status}`, response.status);
    }
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      throw new RowSetError(`row set ${url.pathname} answered a body that is not JSON`, response.status);
    }
    const rows = (body as { rows?: unknown } | null)?.rows;
    if (!Array.isArray(rows) || rows.some((r) => typeof r !== "object" || r === null || Array.isArray(r))) {
      throw new RowSetError(`row set ${url.pathname} answered no list of rows`, response.status);
    }
    return rows as Row[];
  },
};

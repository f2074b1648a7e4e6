// The bulk actions' work, free of the page: every matching row fetched 100 at a time up to 5,000,
// the CSV of chosen rows, the PDF download's choice, limit and four workers into a stored ZIP, and
// the SEF acceptance with its job wait.
import { zipSync } from "fflate";

import { csvFile, type CsvCell } from "./csv";
import type { ListInput } from "./query";
import { uniqueNames } from "./zipNames";

export const SELECT_ALL_LIMIT = 5_000;
export const FETCH_PAGE_SIZE = 100;
export const PDF_LIMIT_DESKTOP = 150;
export const PDF_LIMIT_BROWSER = 500;
export const PDF_WORKERS = 4;
export const ACCEPT_WAIT_BASE_MS = 120_000;
export const ACCEPT_WAIT_PER_INVOICE_MS = 5_000;
export const ACCEPT_BATCH = 200;

export interface PageAnswer<T> {
  data: readonly T[];
  total: number;
}

// Pages of 100 until 5,000 rows, a short page or the total; truncated when more than 5,000 match.
export async function fetchAllMatching<T>(input: ListInput, read: (input: ListInput) => Promise<PageAnswer<T>>): Promise<{ rows: T[]; total: number; truncated: boolean }> {
  const rows: T[] = [];
  let total = 0;
  for (let page = 1; rows.length < SELECT_ALL_LIMIT; page += 1) {
    const answer = await read({ ...input, page, pageSize: FETCH_PAGE_SIZE });
    total = answer.total;
    rows.push(...answer.data.slice(0, SELECT_ALL_LIMIT - rows.length));
    if (answer.data.length < FETCH_PAGE_SIZE || rows.length >= total) {
      break;
    }
  }
  return { rows, total, truncated: total > SELECT_ALL_LIMIT };
}

export interface CsvRow {
  documentNumber?: string | null | undefined;
  fiscalNumber?: string | null | undefined;
  direction: string;
  issuedAt: Date | string;
  state: string;
  buyerTin?: string | null | undefined;
  supplierName?: string | null | undefined;
  supplierTin?: string | null | undefined;
  amount: string;
  currency?: string | undefined;
  dueDate?: string | null | undefined;
  paymentStatus?: string | null | undefined;
  paidAmount?: string | undefined;
  efakturaStatus?: string | null | undefined;
  categories?: readonly { name: string; path?: string | null | undefined }[] | undefined;
}

export interface CsvTexts {
  headers: readonly string[];
  direction: (d: string) => string;
  state: (s: string) => string;
  paymentStatus: (p: string) => string;
}

export function invoicesCsv(rows: readonly CsvRow[], texts: CsvTexts): string {
  const body = rows.map((r): CsvCell[] => {
    const paid = Boolean(r.paymentStatus);
    return [
      { text: r.documentNumber || r.fiscalNumber || "" },
      { text: texts.direction(r.direction) },
      { date: r.issuedAt },
      { text: texts.state(r.state) },
      { text: r.buyerTin ?? "" },
      { text: r.supplierName ?? "" },
      { text: r.supplierTin ?? "" },
      { amount: r.amount },
      { text: r.currency || "RSD" },
      paid ? { date: r.dueDate || r.issuedAt } : { text: "" },
      { text: paid ? texts.paymentStatus(r.paymentStatus!) : "" },
      paid ? { amount: r.paidAmount ?? 0 } : { text: "" },
      { text: r.efakturaStatus ?? "" },
      { text: (r.categories ?? []).map((c) => c.path || c.name).join(", ") },
    ];
  });
  return csvFile(texts.headers, body);
}

export interface PdfRow {
  id: string;
  direction: string;
  state: string;
  recordKind?: string | undefined;
}

// Sales or purchases, final or cancelled, and documents rather than fiscal operations.
export function pdfCandidates<T extends PdfRow>(rows: readonly T[]): { kept: T[]; skipped: number } {
  const kept = rows.filter((r) => (r.direction === "sales" || r.direction === "purchase") && (r.state === "final" || r.state === "cancelled") && r.recordKind !== "fiscal_operation");
  return { kept, skipped: rows.length - kept.length };
}

export const pdfLimit = (desktop: boolean) => (desktop ? PDF_LIMIT_DESKTOP : PDF_LIMIT_BROWSER);

export interface FetchedPdf {
  filename: string;
  bytes: Uint8Array;
}

// Four workers take the documents in order; a failure of one does not stop the others.
export async function downloadPdfs<T>(
  items: readonly T[],
  fetchOne: (item: T) => Promise<FetchedPdf>,
  onProgress: (done: number, count: number) => void,
  workers = PDF_WORKERS,
): Promise<{ files: (FetchedPdf | null)[]; failed: number }> {
  const files: (FetchedPdf | null)[] = new Array(items.length).fill(null);
  let next = 0;
  let done = 0;
  let failed = 0;
  const work = async () => {
    while (next < items.length) {
      const index = next++;
      try {
        files[index] = await fetchOne(items[index]!);
      } catch {
        failed += 1;
      }
      done += 1;
      onProgress(done, items.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, work));
  return { files, failed };
}

// One archive without compression, in the documents' order, names unique ignoring case.
export function storedZip(files: readonly FetchedPdf[]): Uint8Array {
  const unique = uniqueNames();
  const entries: Record<string, [Uint8Array, { level: 0 }]> = {};
  for (const f of files) {
    entries[unique(f.filename)] = [f.bytes, { level: 0 }];
  }
  return zipSync(entries);
}

export interface AcceptAnswer {
  queued: readonly { id: string; jobId: string }[];
  skipped: readonly { id: string; reason: string }[];
}

// Waits for every queued acceptance under one budget of 120 s plus 5 s per queued invoice.
export async function acceptOnSef(
  ids: readonly string[],
  send: (ids: string[]) => Promise<AcceptAnswer>,
  wait: (jobId: string, timeoutMs: number) => Promise<unknown>,
): Promise<{ done: number; failed: number; skipped: number }> {
  const queued: { id: string; jobId: string }[] = [];
  let skipped = 0;
  // The service takes at most 200 ids a call.
  for (let i = 0; i < ids.length; i += ACCEPT_BATCH) {
    const answer = await send(ids.slice(i, i + ACCEPT_BATCH));
    queued.push(...answer.queued);
    skipped += answer.skipped.length;
  }
  const budget = ACCEPT_WAIT_BASE_MS + ACCEPT_WAIT_PER_INVOICE_MS * queued.length;
  const results = await Promise.allSettled(queued.map((q) => wait(q.jobId, budget)));
  const done = results.filter((r) => r.status === "fulfilled").length;
  return { done, failed: results.length - done, skipped };
}

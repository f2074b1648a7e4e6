// What the offline readers need of the local collections: the active organisation's rows of a shape
// (live, else the snapshot, else none), starting a live copy, and loading one now.
import type { Row, ShapeParams } from "../collections";

export type { Row } from "../collections";

export interface ShapeSource {
  readRows(shape: string, params?: ShapeParams): Promise<Row[]>;
  warm(shape: string, params?: ShapeParams, persist?: boolean): void;
  load(shape: string, params?: ShapeParams, persist?: boolean): Promise<Row[]>;
}

export class NotAvailableOfflineError extends Error {
  constructor(item: string) {
    super(`${item} is not available offline`);
    this.name = "NotAvailableOfflineError";
  }
}

// Server time text: "" is the epoch; "2026-03-05 14:07:09+01" is read as "2026-03-05T14:07:09+01:00";
// text that does not parse so is parsed as it stands.
export function readServerTime(text: unknown): Date {
  if (text === null || text === undefined || text === "") {
    return new Date(0);
  }
  if (text instanceof Date) {
    return text;
  }
  const raw = String(text);
  const normalised = raw.replace(" ", "T").replace(/([+-]\d{2})$/, "$1:00");
  const parsed = new Date(normalised);
  return Number.isNaN(parsed.getTime()) ? new Date(raw) : parsed;
}

export function text(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

export function textOrNull(value: unknown): string | null {
  return value === null || value === undefined ? null : String(value);
}

export function numberOr(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === "") {
    return fallback;
  }
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

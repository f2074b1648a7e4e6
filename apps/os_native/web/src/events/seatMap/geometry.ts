// The seat map's own rules, free of drawing: fitting, zoom and pan, the detail levels, where the
// section title, row and column labels go, text measuring, and each seat's colour, shape, outline,
// clickability and tooltip.
import type { SeatMapConfig } from "../../contract/shared";

export type { SeatMapConfig };
export type SeatShape = SeatMapConfig["shapes"]["available"];
export type SeatState = keyof SeatMapConfig["shapes"];

export const DEFAULT_SEAT_MAP_CONFIG: SeatMapConfig = {
  available: "#9ca3af",
  reserved: "#dc2626",
  reservedByMe: "#d97706",
  sold: "#374151",
  shapes: { available: "circle", reserved: "circle", reservedByMe: "circle", sold: "circle" },
};
export const SEAT_STATES: readonly SeatState[] = ["available", "reserved", "reservedByMe", "sold"];

export const FIT_MARGIN = 0.92;
export const ZOOM_STEP = 1.05;
export const MIN_SCALE = 0.3;
export const MAX_SCALE = 8;
export const PAN_THRESHOLD_PX = 5;
export const HOVER_SCALE = 1.12;
export const TOOLTIP_DELAY_MS = 150;
export const MIN_VIEWPORT_PX = 280;

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface View {
  scale: number;
  x: number;
  y: number;
}

// The holder's size rounded down; null while either side is below 2 px, else at least 280 px each.
export function measureViewport(element: { getBoundingClientRect(): { width: number; height: number } } | null): Size | null {
  if (!element) {
    return null;
  }
  const box = element.getBoundingClientRect();
  const width = Math.floor(box.width);
  const height = Math.floor(box.height);
  if (width < 2 || height < 2) {
    return null;
  }
  return { width: Math.max(MIN_VIEWPORT_PX, width), height: Math.max(MIN_VIEWPORT_PX, height) };
}

// The canvas fitted into the viewport (never enlarged) with a margin, and centred.
export function fitView(viewport: Size, canvas: Size): View {
  const scale = Math.min(viewport.width / canvas.width, viewport.height / canvas.height, 1) * FIT_MARGIN;
  return { scale, x: (viewport.width - canvas.width * scale) / 2, y: (viewport.height - canvas.height * scale) / 2 };
}

function clampAxis(position: number, scaled: number, viewport: number): number {
  if (scaled < viewport) {
    return (viewport - scaled) / 2;
  }
  return Math.min(0, Math.max(viewport - scaled, position));
}

// A canvas narrower than the viewport stays centred; a wider one keeps its edges outside the viewport.
export function clampPosition(position: Point, scale: number, viewport: Size, canvas: Size): Point {
  return { x: clampAxis(position.x, canvas.width * scale, viewport.width), y: clampAxis(position.y, canvas.height * scale, viewport.height) };
}

// One wheel step; null when the clamp leaves the scale as it was. The canvas point under the pointer
// stays under it.
export function zoomAt(view: View, deltaY: number, pointer: Point | null, viewport: Size, canvas: Size): View | null {
  const wanted = deltaY > 0 ? view.scale / ZOOM_STEP : view.scale * ZOOM_STEP;
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, wanted));
  if (scale === view.scale) {
    return null;
  }
  let position: Point = { x: view.x, y: view.y };
  if (pointer) {
    const under = { x: (pointer.x - view.x) / view.scale, y: (pointer.y - view.y) / view.scale };
    position = { x: pointer.x - under.x * scale, y: pointer.y - under.y * scale };
  }
  return { scale, ...clampPosition(position, scale, viewport, canvas) };
}

export function detailLevel(scale: number): 0 | 1 | 2 {
  return scale >= 1.5 ? 2 : scale >= 1.05 ? 1 : 0;
}

export function pannedFar(start: Point, now: Point): boolean {
  return Math.hypot(now.x - start.x, now.y - start.y) >= PAN_THRESHOLD_PX;
}

// ---- Text measuring ---------------------------------------------------------------------------------

export const FONT_STACK = "Inter, ui-sans-serif, system-ui, sans-serif";

export interface TextBox {
  width: number;
  height: number;
}

export type TextMeasure = (text: string, px: number, bold: boolean) => TextBox;

interface MeasuringContext {
  font: string;
  measureText(text: string): { width: number; actualBoundingBoxAscent?: number; actualBoundingBoxDescent?: number };
}

export function measureWith(ctx: MeasuringContext | null): TextMeasure {
  return (text, px, bold) => {
    if (!ctx) {
      return { width: Math.max(1, text.length * px * 0.55), height: 1.25 * px };
    }
    ctx.font = `${bold ? "bold " : ""}${px}px ${FONT_STACK}`;
    const m = ctx.measureText(text);
    const rise = (m.actualBoundingBoxAscent ?? 0) + (m.actualBoundingBoxDescent ?? 0);
    return { width: Math.max(1, m.width), height: rise > 0 ? Math.max(1.1 * px, rise) : 1.25 * px };
  };
}

// The page's 2-D context, or the estimate when there is no document.
export function textMeasure(): TextMeasure {
  const doc = (globalThis as { document?: Document }).document;
  const ctx = doc?.createElement("canvas").getContext("2d") ?? null;
  return measureWith(ctx);
}

// ---- Section labels ---------------------------------------------------------------------------------

export interface PlacedSeat {
  seatId: string;
  x: number;
  y: number;
  radius: number;
  row: string;
  number: string;
}

export interface LabelText {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SectionLabels {
  columnLineY: number;
  // Top-left corner of the title.
  title: LabelText;
  // x is the right edge, y the vertical centre.
  rows: LabelText[];
  // x is the centre, y the column line.
  columns: LabelText[];
}

export const TITLE_PX = 22;
export const ROW_PX = 14;
export const COLUMN_PX = 12;

const numericOrder = new Intl.Collator(undefined, { numeric: true });

function mean(values: readonly number[]): number {
  return values.reduce((a, b) => a + b, 0) / values.length;
}

export function sectionLabels(title: string, seats: readonly PlacedSeat[], label: Point | undefined, measure: TextMeasure): SectionLabels {
  const rMax = seats.reduce((m, s) => Math.max(m, s.radius), 0);
  const xs = seats.map((s) => s.x);
  const minY = seats.length ? Math.min(...seats.map((s) => s.y)) : 0;
  const columnLineY = minY - Math.max(8, rMax * 0.35) - 7.5;
  const titleBox = measure(title, TITLE_PX, true);
  const titleCentre = label ?? { x: xs.length ? (Math.min(...xs) + Math.max(...xs)) / 2 : 0, y: columnLineY - 10 - 7.5 - titleBox.height / 2 };
  const titleAt = label ? { x: label.x, y: label.y } : { x: titleCentre.x - titleBox.width / 2, y: titleCentre.y - titleBox.height / 2 };

  const byRow = new Map<string, PlacedSeat[]>();
  const byNumber = new Map<string, PlacedSeat[]>();
  for (const seat of seats) {
    const row = seat.row.trim();
    if (row !== "") {
      byRow.set(row, [...(byRow.get(row) ?? []), seat]);
    }
    const number = seat.number.trim();
    if (number !== "") {
      byNumber.set(number, [...(byNumber.get(number) ?? []), seat]);
    }
  }
  const rows = [...byRow.keys()].sort(numericOrder.compare).map((row) => {
    const own = byRow.get(row)!;
    const box = measure(row, ROW_PX, true);
    return { text: row, x: Math.min(...own.map((s) => s.x)) - rMax - Math.max(6, rMax * 0.4), y: mean(own.map((s) => s.y)), ...box };
  });
  const inColumns = [...byNumber.values()].every((own) => {
    const x = own.map((s) => s.x);
    return Math.max(...x) - Math.min(...x) <= 1;
  });
  const columns = inColumns
    ? [...byNumber.keys()].sort(numericOrder.compare).map((number) => ({ text: number, x: mean(byNumber.get(number)!.map((s) => s.x)), y: columnLineY, ...measure(number, COLUMN_PX, false) }))
    : [];
  return { columnLineY, title: { text: title, ...titleAt, ...titleBox }, rows, columns };
}

// ---- Seats ------------------------------------------------------------------------------------------

export interface Availability {
  availability: "available" | "reserved" | "sold";
  heldByMe?: boolean | null;
  reservationHolderName?: string | null;
  reservationHolderEmail?: string | null;
  reservationHolderPhone?: string | null;
  ticketContactName?: string | null;
  ticketContactEmail?: string | null;
  ticketContactPhone?: string | null;
  ticketId?: string | null;
  effectivePrice?: string | null;
  currency?: string | null;
  zoneName?: string | null;
}

export interface SeatMarks {
  selected?: boolean;
  inSale?: boolean;
  saleTarget?: boolean;
}

export interface SeatLook {
  fill: string;
  shape: SeatShape;
  opacity: number;
  stroke: string;
  strokeWidth: number;
}

export const SALE_TARGET_FILL = "#2563eb";
export const IN_SALE_FILL = "#7c3aed";
export const SELECTED_FILL = "#2563eb";
export const IN_SALE_STROKE = "#5b21b6";
export const MARKED_STROKE = "#1e3a8a";
export const PLAIN_STROKE = "#27272a";

export function seatState(entry: Availability | undefined): SeatState {
  if (entry?.availability === "sold") {
    return "sold";
  }
  if (entry?.availability === "reserved") {
    return entry.heldByMe ? "reservedByMe" : "reserved";
  }
  return "available";
}

export function seatLook(entry: Availability | undefined, marks: SeatMarks, config: SeatMapConfig): SeatLook {
  const state = seatState(entry);
  const fill = marks.saleTarget ? SALE_TARGET_FILL : marks.inSale ? IN_SALE_FILL : marks.selected ? SELECTED_FILL : config[state];
  const marked = marks.saleTarget || marks.inSale || marks.selected;
  return {
    fill,
    shape: config.shapes[state],
    opacity: state === "sold" && !marks.saleTarget ? 0.78 : 1,
    stroke: marks.saleTarget ? MARKED_STROKE : marks.inSale ? IN_SALE_STROKE : marked ? MARKED_STROKE : PLAIN_STROKE,
    strokeWidth: marked ? 2 : 1,
  };
}

export type ShapeGeometry =
  | { kind: "circle"; radius: number }
  | { kind: "rect"; side: number; cornerRadius: number }
  | { kind: "polygon"; sides: 4; radius: number };

export function shapeGeometry(shape: SeatShape, radius: number): ShapeGeometry {
  switch (shape) {
    case "square":
      return { kind: "rect", side: 2 * radius, cornerRadius: 0 };
    case "rounded":
      return { kind: "rect", side: 2 * radius, cornerRadius: 0.45 * radius };
    case "diamond":
      return { kind: "polygon", sides: 4, radius: 1.2 * radius };
    default:
      return { kind: "circle", radius };
  }
}

// The seat number's size inside the seat.
export function seatNumberPx(radius: number): number {
  return Math.min(10, Math.max(7, radius * 0.95));
}

export function isClickable(entry: Availability | undefined, interactive: boolean, allowStaffSelectReservedForSale: boolean): boolean {
  if (!interactive) {
    return false;
  }
  return entry?.availability === "reserved" ? entry.heldByMe === true || allowStaffSelectReservedForSale : true;
}

export function seatCursor(entry: Availability | undefined, interactive: boolean, allowStaff: boolean): "pointer" | "not-allowed" | "default" {
  if (!interactive) {
    return "default";
  }
  if (isClickable(entry, interactive, allowStaff)) {
    return "pointer";
  }
  return entry?.availability === "reserved" ? "not-allowed" : "default";
}

export function seatLabel(seatId: string, row: string | undefined, number: string | undefined, separator: string): string {
  const r = (row ?? "").trim();
  const n = (number ?? "").trim();
  if (r !== "" && n !== "") {
    return `${r}${separator}${n}`;
  }
  return r || n || seatId;
}

// The sold seat's ticket contact, or the reserved seat's holder, trimmed and joined.
export function contactOf(entry: Availability | undefined): string {
  if (!entry) {
    return "";
  }
  const parts = entry.availability === "sold" ? [entry.ticketContactName, entry.ticketContactEmail, entry.ticketContactPhone] : [entry.reservationHolderName, entry.reservationHolderEmail, entry.reservationHolderPhone];
  return parts
    .map((p) => (p ?? "").trim())
    .filter((p) => p !== "")
    .join(" · ");
}

export interface TooltipTexts {
  separator: string;
  sold: string;
  heldByYou: string;
  reservedClickable: string;
  reservedOther: string;
  price: (price: string, currency: string) => string;
  zone: (zone: string) => string;
  contact: (contact: string) => string;
  noContact: string;
}

// Reserved and sold seats only: the label, the state, the price and zone when known, the contact.
export function tooltipLines(seatId: string, row: string | undefined, number: string | undefined, entry: Availability | undefined, clickable: boolean, texts: TooltipTexts): string[] | null {
  if (!entry || entry.availability === "available") {
    return null;
  }
  const lines = [seatLabel(seatId, row, number, texts.separator)];
  lines.push(entry.availability === "sold" ? texts.sold : entry.heldByMe ? texts.heldByYou : clickable ? texts.reservedClickable : texts.reservedOther);
  if (entry.effectivePrice && entry.currency) {
    lines.push(texts.price(entry.effectivePrice, entry.currency));
  }
  if ((entry.zoneName ?? "").trim() !== "") {
    lines.push(texts.zone(entry.zoneName!));
  }
  const contact = contactOf(entry);
  lines.push(contact === "" ? texts.noContact : texts.contact(contact));
  return lines;
}

// The left of the status bar: the hovered seat's label and, for a reserved or sold one, its contact.
export function statusText(seatId: string | null, row: string | undefined, number: string | undefined, entry: Availability | undefined, separator: string, hint: string): string {
  if (seatId === null) {
    return hint;
  }
  const label = seatLabel(seatId, row, number, separator);
  const contact = entry && entry.availability !== "available" ? contactOf(entry) : "";
  return contact === "" ? label : `${label} — ${contact}`;
}

// The legend's swatch of a state: a small square with a dark border, fully rounded for a circle,
// corners rounded by 30 % for "rounded", and turned 45° and scaled to 0.85 for a diamond.
export function swatchStyle(shape: SeatShape, colour: string): { background: string; border: string; borderRadius: string; transform?: string } {
  const base = { background: colour, border: `1px solid ${PLAIN_STROKE}` };
  switch (shape) {
    case "circle":
      return { ...base, borderRadius: "9999px" };
    case "rounded":
      return { ...base, borderRadius: "30%" };
    case "diamond":
      return { ...base, borderRadius: "0", transform: "rotate(45deg) scale(0.85)" };
    default:
      return { ...base, borderRadius: "0" };
  }
}

// The template designer's rules: how the label is laid out on the canvas, how a drop becomes stored
// coordinates, and the edits the element and layout sheets make. Stored coordinates are always the
// label's own (unturned) dots; only the picture is turned.
import type { TicketQrElement, TicketTemplate, TicketTextElement } from "../../../contract/shared";
import { DEFAULT_SEAT_LABEL_PATTERN, DOTS_PER_INCH, mmToDots, normaliseRotation, PATTERN_FIELDS, type TicketElement } from "../tsplCompiler";

export const CANVAS_MAX_WIDTH = 720;
export const CANVAS_MAX_HEIGHT = 640;
export const CANVAS_MARGIN = 24;
export const CANVAS_BACKGROUND = "#e2e8f0";
export const AREA_BORDER = "#2563eb";
export const SELECTED_BORDER = "#1d4ed8";
export const MAX_REFERENCE_IMAGE_BYTES = 1_500_000;
export const REFERENCE_IMAGE_TYPES = ["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp"] as const;

const FONT_HEIGHTS: Record<string, number> = { "1": 12, "2": 20, "3": 24, "4": 32, "5": 48, "6": 19, "7": 27, "8": 25 };

// The sixteen fields an element can show, in the order the sheet offers them.
export const FIELD_CHOICES = [
  "admissionToken",
  "referenceCode",
  "ticketId",
  "eventName",
  "displayStartTime",
  "sectionTitle",
  "seatRow",
  "seatNumber",
  "seatLabel",
  "seatingNote",
  "price",
  "priceWithCurrency",
  "currency",
  "contactName",
  "contactEmail",
  "contactPhone",
] as const;

export { PATTERN_FIELDS };

export interface CanvasView {
  widthDots: number;
  heightDots: number;
  // The label is taller than wide and drawn a quarter turn so its long side lies horizontally.
  turned: boolean;
  scale: number;
  canvasWidth: number;
  canvasHeight: number;
  area: { x: number; y: number; width: number; height: number };
  // Where the content group sits and how it is turned so that its local coordinates are label dots × scale.
  content: { x: number; y: number; rotation: 0 | 90 };
}

export function canvasView(template: Pick<TicketTemplate, "label">): CanvasView {
  const widthDots = Math.max(1, mmToDots(template.label.widthMm));
  const heightDots = Math.max(1, mmToDots(template.label.heightMm));
  const turned = heightDots > widthDots;
  const long = Math.max(widthDots, heightDots);
  const short = Math.min(widthDots, heightDots);
  const scale = Math.min((CANVAS_MAX_WIDTH - 2 * CANVAS_MARGIN) / long, (CANVAS_MAX_HEIGHT - 2 * CANVAS_MARGIN) / short);
  const shownWidth = long * scale;
  const shownHeight = short * scale;
  const canvasWidth = Math.ceil(Math.min(CANVAS_MAX_WIDTH, shownWidth + 2 * CANVAS_MARGIN));
  const canvasHeight = Math.ceil(Math.min(CANVAS_MAX_HEIGHT, shownHeight + 2 * CANVAS_MARGIN));
  const area = { x: (canvasWidth - shownWidth) / 2, y: (canvasHeight - shownHeight) / 2, width: shownWidth, height: shownHeight };
  // A quarter turn clockwise maps local (x, y) to (−y, x): the label's left edge becomes the top, so
  // the group is moved right by the shown width.
  const content = turned ? { x: area.x + shownWidth, y: area.y, rotation: 90 as const } : { x: area.x, y: area.y, rotation: 0 as const };
  return { widthDots, heightDots, turned, scale, canvasWidth, canvasHeight, area, content };
}

// The element's rotation as drawn inside the (possibly turned) content group.
export function shownRotation(rotation: number, turned: boolean): number {
  return turned ? normaliseRotation(rotation - 90) : normaliseRotation(rotation);
}

// A drop at the content group's local position: stored dots never below 0.
export function dropPosition(local: { x: number; y: number }, scale: number): { x: number; y: number } {
  return { x: Math.round(Math.max(0, local.x / scale)), y: Math.round(Math.max(0, local.y / scale)) };
}

export function moveElement(template: TicketTemplate, id: string, to: { x: number; y: number }): TicketTemplate {
  return { ...template, elements: template.elements.map((e) => (e.id === id ? { ...e, x: Math.min(9999, to.x), y: Math.min(9999, to.y) } : e)) };
}

// ---- Boxes as drawn -----------------------------------------------------------------------------------

export function previewText(template: Pick<TicketTemplate, "seatLabelPattern">, element: TicketTextElement, fieldLabel: (field: string) => string | undefined): string {
  const pattern = element.text ?? (element.field === "seatLabel" ? (template.seatLabelPattern ?? DEFAULT_SEAT_LABEL_PATTERN) : undefined);
  if (pattern === undefined || pattern === "") {
    return fieldLabel(element.field) ?? element.field;
  }
  return pattern.replace(/[[\]]/g, "").replace(/\{([A-Za-z0-9]+)\}/g, (_m, name: string) => fieldLabel(name) ?? name);
}

export interface TextBox {
  fontSize: number;
  scaleX: number;
  scaleY: number;
  width: number;
  height: number;
  limitWidth: number | null;
}

export function textBox(element: TicketTextElement, text: string, scale: number): TextBox {
  const fontSize = Math.max(8, (FONT_HEIGHTS[element.font] ?? 12) * scale);
  const scaleX = Math.max(1, element.xMul);
  const scaleY = Math.max(1, element.yMul);
  return {
    fontSize,
    scaleX,
    scaleY,
    width: Math.max(40 * scale, text.length * fontSize * 0.58 * scaleX + 12 * scale),
    height: Math.max(18 * scale, fontSize * scaleY + 8 * scale),
    limitWidth: element.maxWidthDots !== undefined ? element.maxWidthDots * scale : null,
  };
}

export function qrSide(element: TicketQrElement, scale: number): number {
  return 21 * element.cellWidth * scale;
}

// ---- Adding and removing -----------------------------------------------------------------------------

export function addText(template: TicketTemplate, nowMs: number): { template: TicketTemplate; id: string } {
  const id = `txt-${nowMs}`;
  const element: TicketTextElement = { id, type: "text", x: 40, y: 40, field: "eventName", font: "0", rotation: 0, xMul: 1, yMul: 1 };
  return { template: { ...template, elements: [...template.elements, element] }, id };
}

export function addQr(template: TicketTemplate, nowMs: number): { template: TicketTemplate; id: string } {
  const id = `qr-${nowMs}`;
  const element: TicketQrElement = { id, type: "qrcode", x: 400, y: 40, field: "admissionToken", ecc: "L", cellWidth: 5, mode: "A", rotation: 0 };
  return { template: { ...template, elements: [...template.elements, element] }, id };
}

// The template keeps at least one element, so the last one cannot be removed.
export function removeElement(template: TicketTemplate, id: string): TicketTemplate {
  if (template.elements.length <= 1) {
    return template;
  }
  return { ...template, elements: template.elements.filter((e) => e.id !== id) };
}

export function updateElement(template: TicketTemplate, id: string, change: (e: TicketElement) => TicketElement): TicketTemplate {
  return { ...template, elements: template.elements.map((e) => (e.id === id ? change(e) : e)) };
}

// ---- Element sheet edits -----------------------------------------------------------------------------

export function fontOf(raw: string): TicketTextElement["font"] {
  return /^[0-8]$/.test(raw) ? (raw as TicketTextElement["font"]) : "0";
}

export function maxWidthMmShown(dots: number | undefined): string {
  return dots === undefined ? "" : String(Math.round(((dots * 25.4) / DOTS_PER_INCH) * 100) / 100);
}

// A positive number of mm becomes at least 8 dots; anything else means no limit.
export function maxWidthDotsOf(raw: string): number | undefined {
  const mm = Number(raw.trim().replace(",", "."));
  if (raw.trim() === "" || !Number.isFinite(mm) || mm <= 0) {
    return undefined;
  }
  return Math.min(9999, Math.max(8, mmToDots(mm)));
}

export function withMaxWidth(element: TicketTextElement, raw: string): TicketTextElement {
  const dots = maxWidthDotsOf(raw);
  const { maxWidthDots: _old, ...rest } = element;
  return dots === undefined ? rest : { ...rest, maxWidthDots: dots };
}

export type OverflowChoice = "shrink" | "wrap" | "truncate" | "none";

export function overflowChoice(element: TicketTextElement): OverflowChoice {
  return element.overflow ?? (element.truncate === false ? "none" : "shrink");
}

export function withOverflow(element: TicketTextElement, choice: OverflowChoice): TicketTextElement {
  const { overflow: _o, truncate: _t, ...rest } = element;
  return choice === "none" ? { ...rest, truncate: false } : { ...rest, overflow: choice };
}

export function maxLinesOf(raw: string): number {
  const n = Number.parseInt(raw, 10);
  return Number.isNaN(n) ? 2 : Math.min(5, Math.max(2, n));
}

export function withOptionalText<T extends object, K extends string>(record: T, key: K, raw: string): T {
  const { [key]: _old, ...rest } = record as Record<string, unknown>;
  return (raw === "" ? rest : { ...rest, [key]: raw }) as T;
}

// The angle the printer ends up using once the calibration's global rotation is added.
export function rotationNote(elementRotation: number, contentRotation: number | undefined): { deg: number; total: number } | null {
  const deg = normaliseRotation(contentRotation ?? 0);
  return deg === 0 ? null : { deg, total: normaliseRotation(elementRotation + deg) };
}

// ---- Layout sheet edits ------------------------------------------------------------------------------

export function dimensionOf(raw: string): number {
  const n = Number(raw);
  if (raw.trim() === "" || !Number.isFinite(n)) {
    return 80;
  }
  return Math.min(300, Math.max(0.01, Math.round(n * 100) / 100));
}

export function withReferenceImage(template: TicketTemplate, fileId: string): TicketTemplate {
  return { ...template, layout: { ...template.layout, referenceImageFileId: fileId } };
}

// The rotation belongs to the image: it is kept only while one is set.
export function withReferenceRotation(template: TicketTemplate, rotation: 0 | 90 | 180 | 270): TicketTemplate {
  if (!template.layout?.referenceImageFileId) {
    return template;
  }
  return { ...template, layout: { ...template.layout, referenceImageRotation: rotation } };
}

export function withoutReferenceImage(template: TicketTemplate): TicketTemplate {
  const { layout: _layout, ...rest } = template;
  return rest;
}

export type ImageRefusal = "type" | "size";

// Checked before any upload starts.
export function referenceImageRefusal(file: { type: string; size: number }): ImageRefusal | null {
  if (!(REFERENCE_IMAGE_TYPES as readonly string[]).includes(file.type)) {
    return "type";
  }
  return file.size > MAX_REFERENCE_IMAGE_BYTES ? "size" : null;
}

// The mock-up is centred on the label, turned by its rotation and scaled to cover the label.
export function referenceImagePlacement(
  label: { width: number; height: number },
  image: { width: number; height: number },
  rotation: number,
): { x: number; y: number; scale: number; rotation: number } {
  const r = normaliseRotation(rotation);
  const sideways = r === 90 || r === 270;
  const w = sideways ? image.height : image.width;
  const h = sideways ? image.width : image.height;
  const scale = Math.max(label.width / w, label.height / h);
  return { x: label.width / 2, y: label.height / 2, scale, rotation: r };
}

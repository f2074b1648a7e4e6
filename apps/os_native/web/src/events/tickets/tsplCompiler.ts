// TsplCompiler: the organisation's ticket template plus one ticket's data, turned into the exact TSPL
// text a 203 dpi label printer runs. Pure: no I/O, no state; every failure is a result, never a throw.
import {
  TicketTemplate as TicketTemplateSchema,
  type EventPresentation,
  type TicketPrintOptions,
  type TicketQrElement,
  type TicketTemplate,
  type TicketTextElement,
} from "../../contract/shared";

export const DOTS_PER_INCH = 203;
export const TSPL_FONT = "NOTO.TTF";
export const DEFAULT_SEAT_LABEL_PATTERN = "[Sekcija: {sectionTitle} - ]Red: {seatRow} - Mesto: {seatNumber}";
export const DEFAULT_SEATING_NOTE = "Mesta nisu numerisana.";
export const INVALID_TSPL = "INVALID_TSPL";
const ELLIPSIS = "…";
const CRLF = "\r\n";

export type TicketElement = TicketTextElement | TicketQrElement;
export type Overflow = "none" | "truncate" | "shrink" | "wrap";
export type TextEncoding = "bitmap" | "unicode";

export interface TicketPrintData {
  ticketId: string;
  admissionToken: string | null;
  referenceCode: string | null;
  eventName: string;
  displayStartTime: string;
  sectionTitle: string | null;
  seatingNote: string | null;
  sectionNote1: string | null;
  sectionNote2: string | null;
  seatRow: string;
  seatNumber: string;
  totalAmount: string | null;
  currency: string | null;
  contactName: string | null;
  contactEmail: string | null;
  contactPhone: string | null;
}

export type CompileResult = { ok: true; tspl: string } | { ok: false; code: typeof INVALID_TSPL; message: string };

// The pattern fields the designer offers for insertion, in this order.
export const PATTERN_FIELDS = [
  "eventName",
  "displayStartTime",
  "sectionTitle",
  "seatRow",
  "seatNumber",
  "seatLabel",
  "seatingNote",
  "sectionNote1",
  "sectionNote2",
  "referenceCode",
  "price",
  "priceWithCurrency",
  "currency",
  "contactName",
  "contactEmail",
  "contactPhone",
  "ticketId",
] as const;

// Print options with every default filled in.
export interface ResolvedPrintOptions {
  sensorMode: "bline" | "gap";
  blineMm: number;
  offsetMm: number;
  offsetXMm: number;
  offsetYMm: number;
  density: number;
  speedIps: number;
  copies: number;
  contentRotation: number;
  direction: number;
  mirror: number;
  referenceXDots: number;
  referenceYDots: number;
  feedOffsetMm: number;
  textEncoding: TextEncoding;
  initCommands: string[];
}

export function resolvePrintOptions(options: TicketPrintOptions | undefined): ResolvedPrintOptions {
  const o = options ?? {};
  return {
    sensorMode: o.sensorMode === "gap" ? "gap" : "bline",
    blineMm: o.blineMm ?? 2,
    offsetMm: o.offsetMm ?? 0,
    offsetXMm: o.offsetXMm ?? 0,
    offsetYMm: o.offsetYMm ?? 0,
    density: o.density ?? 8,
    speedIps: o.speedIps ?? 4,
    copies: o.copies ?? 1,
    contentRotation: o.contentRotation ?? 0,
    direction: o.direction ?? 0,
    mirror: o.mirror ?? 0,
    referenceXDots: o.referenceXDots ?? 0,
    referenceYDots: o.referenceYDots ?? 0,
    feedOffsetMm: o.feedOffsetMm ?? 0,
    textEncoding: o.textEncoding === "bitmap" ? "bitmap" : "unicode",
    initCommands: o.initCommands ?? [],
  };
}

// mm × 203 / 25.4, halves rounded towards positive infinity.
export function mmToDots(mm: number): number {
  return Math.floor((mm * DOTS_PER_INCH) / 25.4 + 0.5);
}

// Shortest decimal form: no trailing zeros, never "-0" and never an exponent for printable values.
export function num(value: number): string {
  if (Object.is(value, -0) || value === 0) {
    return "0";
  }
  return String(value);
}

export function defaultTemplate(): TicketTemplate {
  return {
    version: 1,
    coordinateUnit: "dots",
    label: { widthMm: 80, heightMm: 50 },
    printOptions: {
      blineMm: 2,
      offsetMm: 0,
      offsetXMm: 0,
      offsetYMm: 0,
      copies: 1,
      direction: 0,
      mirror: 0,
      referenceXDots: 0,
      referenceYDots: 0,
      feedOffsetMm: 0,
      density: 8,
      speedIps: 4,
      textEncoding: "unicode",
    },
    elements: [
      { id: "event-name", type: "text", x: 50, y: 50, field: "eventName", font: "0", rotation: 0, xMul: 1, yMul: 1, maxWidthDots: 480, truncate: true },
      { id: "seat-label", type: "text", x: 50, y: 100, field: "seatLabel", font: "0", rotation: 0, xMul: 1, yMul: 1, maxWidthDots: 400, truncate: true },
      {
        id: "reference-code",
        type: "text",
        x: 50,
        y: 150,
        field: "referenceCode",
        font: "0",
        rotation: 0,
        xMul: 1,
        yMul: 1,
        prefix: "Ref: ",
        maxWidthDots: 400,
        truncate: true,
      },
      { id: "ticket-qr", type: "qrcode", x: 400, y: 50, field: "admissionToken", ecc: "L", cellWidth: 5, mode: "A", rotation: 0, maxWidthDots: 280 },
    ],
  };
}

// ---- Content -----------------------------------------------------------------------------------------

const startTimeFormat = new Intl.DateTimeFormat("sr-RS", { dateStyle: "medium", timeStyle: "short", timeZone: "Europe/Belgrade" });

export function formatStartTime(iso: string): string {
  const date = new Date(iso);
  return iso.trim() === "" || Number.isNaN(date.getTime()) ? iso : startTimeFormat.format(date);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const GROUP = /\[([^[\]]*)\]/g;

export function expandPattern(pattern: string, data: TicketPrintData, resolver: (name: string) => string): string {
  void data;
  const grouped = pattern.replace(GROUP, (_whole, inner: string) => {
    const names = [...inner.matchAll(PLACEHOLDER)].map((m) => m[1]!);
    if (names.length === 0) {
      return inner;
    }
    return names.some((name) => resolver(name).trim() !== "") ? inner : "";
  });
  return grouped.replace(/\{\{|\}\}|\{([A-Za-z0-9_]+)\}/g, (token, name: string | undefined) => {
    if (token === "{{") {
      return "{";
    }
    if (token === "}}") {
      return "}";
    }
    return resolver(name!);
  });
}

const orEmpty = (value: string | null | undefined): string => value ?? "";

export function fieldValue(field: string, data: TicketPrintData, seatLabelPattern: string | undefined): string {
  switch (field) {
    case "ticketId":
      return orEmpty(data.ticketId);
    case "admissionToken":
      return orEmpty(data.admissionToken);
    case "referenceCode":
      return orEmpty(data.referenceCode);
    case "eventName":
      return orEmpty(data.eventName);
    case "displayStartTime":
      return formatStartTime(orEmpty(data.displayStartTime));
    case "sectionTitle":
      return orEmpty(data.sectionTitle);
    case "seatRow":
      return orEmpty(data.seatRow);
    case "seatNumber":
      return orEmpty(data.seatNumber);
    case "seatingNote":
    case "sectionNote1":
    case "sectionNote2":
      return orEmpty(data[field]).trim();
    case "seatLabel": {
      const note = orEmpty(data.seatingNote).trim();
      if (note !== "") {
        return note;
      }
      const pattern = (seatLabelPattern ?? "").trim() || DEFAULT_SEAT_LABEL_PATTERN;
      return expandPattern(pattern, data, (name) => (name === "seatLabel" ? "" : fieldValue(name, data, pattern))).trim();
    }
    case "price":
      return orEmpty(data.totalAmount);
    case "priceWithCurrency": {
      const amount = orEmpty(data.totalAmount);
      if (amount === "") {
        return "";
      }
      const currency = orEmpty(data.currency);
      return currency === "" ? amount : `${amount} ${currency}`;
    }
    case "currency":
      return orEmpty(data.currency);
    case "contactName":
    case "contactEmail":
    case "contactPhone":
      return orEmpty(data[field]);
    default:
      return "";
  }
}

export function elementText(template: Pick<TicketTemplate, "seatLabelPattern">, element: TicketElement, data: TicketPrintData): string {
  const resolve = (name: string) => fieldValue(name, data, template.seatLabelPattern);
  const pattern = element.type === "text" ? element.text : undefined;
  if (pattern !== undefined && pattern !== "") {
    const expanded = expandPattern(pattern, data, resolve);
    return expanded !== "" ? expanded : (element.fallbackText ?? "");
  }
  const value = resolve(element.field);
  const body = value !== "" ? value : (element.fallbackText ?? "");
  if (element.type === "qrcode") {
    return body;
  }
  return `${element.prefix ?? ""}${body}${element.suffix ?? ""}`;
}

// The notes a ticket carries from its display. Notes are looked up by section id; presentations that
// were keyed by section title are still read through the title.
export function ticketNotes(
  presentation: EventPresentation | null | undefined,
  sectionId: string | null | undefined,
  seatingNoteText: string | null | undefined,
  sectionTitle?: string | null,
): { seatingNote: string | null; sectionNote1: string | null; sectionNote2: string | null } {
  const seatingNote = presentation?.unnumberedSeating === true ? (seatingNoteText ?? "").trim() || DEFAULT_SEATING_NOTE : null;
  const notes = presentation?.sectionNotes ?? {};
  const note = sectionId ? (notes[sectionId] ?? (sectionTitle ? notes[sectionTitle] : undefined)) : undefined;
  const line = (text: string | undefined) => {
    const t = (text ?? "").trim();
    return t === "" ? null : t;
  };
  return { seatingNote, sectionNote1: line(note?.line1), sectionNote2: line(note?.line2) };
}

// A TSPL string literal's content. A backslash right before a quote or at the very end would escape
// the closing quote on some firmware and spill the text into the command line, so such runs are dropped.
export function escapeTspl(text: string): string {
  let s = text.replace(/\r\n|\r|\n|\t/g, " ").trim();
  for (;;) {
    const next = s.replace(/\\+(?="|$)/g, "").trim();
    if (next === s) {
      break;
    }
    s = next;
  }
  return s.replace(/"/g, '\\"');
}

// ---- Fitting -------------------------------------------------------------------------------------------

export interface FitResult {
  lines: string[];
  scale: number;
}

function truncateTo(text: string, width: number, withEllipsis: boolean, measure: (s: string) => number): string {
  const chars = Array.from(text);
  const tail = withEllipsis ? ELLIPSIS : "";
  let n = chars.length;
  while (n > 0 && measure(chars.slice(0, n).join("") + tail) > width) {
    n -= 1;
  }
  if (n === chars.length) {
    return text;
  }
  return chars.slice(0, n).join("").replace(/\s+$/, "") + tail;
}

export function fitText(
  text: string,
  maxWidth: number | undefined,
  overflow: Overflow,
  maxLines: number | undefined,
  ellipsis: boolean,
  measure: (s: string) => number,
): FitResult {
  if (maxWidth === undefined || !(maxWidth > 0) || overflow === "none" || measure(text) <= maxWidth) {
    return { lines: [text], scale: 1 };
  }
  if (overflow === "truncate") {
    return { lines: [truncateTo(text, maxWidth, ellipsis, measure)], scale: 1 };
  }
  if (overflow === "shrink") {
    const k = maxWidth / measure(text);
    if (k >= 0.5) {
      return { lines: [text], scale: Math.floor(k * 100 + 1e-9) / 100 };
    }
    return { lines: [truncateTo(text, maxWidth / 0.5, true, measure)], scale: 0.5 };
  }
  const words = text.split(/\s+/).filter((w) => w !== "");
  const lines: string[] = [];
  let current = "";
  for (const word of words) {
    const joined = current === "" ? word : `${current} ${word}`;
    if (measure(joined) <= maxWidth) {
      current = joined;
      continue;
    }
    if (current !== "") {
      lines.push(current);
      current = "";
    }
    let rest = Array.from(word);
    while (rest.length > 0) {
      let n = rest.length;
      while (n > 1 && measure(rest.slice(0, n).join("")) > maxWidth) {
        n -= 1;
      }
      const piece = rest.slice(0, n).join("");
      rest = rest.slice(n);
      if (rest.length > 0) {
        lines.push(piece);
      } else {
        current = piece;
      }
    }
  }
  if (current !== "") {
    lines.push(current);
  }
  const limit = maxLines ?? 2;
  if (lines.length <= limit) {
    return { lines, scale: 1 };
  }
  const kept = lines.slice(0, limit - 1);
  kept.push(truncateTo(lines.slice(limit - 1).join(" "), maxWidth, true, measure));
  return { lines: kept, scale: 1 };
}

// The element's own rule, then bitmap's replacement (built-in fonts cannot be scaled). The ellipsis
// follows the element's own rule, so a shrink turned into a truncation still ends in "…".
export function overflowRule(element: TicketTextElement, encoding: TextEncoding): { overflow: Overflow; ellipsis: boolean } {
  const own: Overflow = element.overflow ?? (element.truncate === false ? "none" : "shrink");
  const ellipsis = own === "truncate" ? element.ellipsis === true : true;
  const overflow: Overflow = encoding === "bitmap" && own === "shrink" ? "truncate" : own;
  return { overflow, ellipsis };
}

// ---- Sizes ---------------------------------------------------------------------------------------------

export function pointSize(xMul: number, yMul: number): number {
  return Math.min(72, Math.max(10, Math.round(((xMul + yMul) / 2) * 12)));
}

export function normaliseRotation(degrees: number): 0 | 90 | 180 | 270 {
  const r = ((Math.round(degrees) % 360) + 360) % 360;
  return r === 90 || r === 180 || r === 270 ? r : 0;
}

const BITMAP_FONT_HEIGHTS: Record<string, number> = { "1": 12, "2": 20, "3": 24, "4": 32, "5": 48, "6": 19, "7": 27, "8": 25, "0": 24 };

export function estimateWidth(text: string, xMul: number): number {
  return Math.ceil(text.length * 7 * xMul);
}

export function qrModules(contentLength: number): number {
  if (contentLength <= 25) {
    return 29;
  }
  if (contentLength <= 47) {
    return 33;
  }
  return contentLength <= 77 ? 37 : 45;
}

// ---- Compilation ---------------------------------------------------------------------------------------

const INIT_COMMANDS = [
  /^GAPDETECT$/i,
  /^BLINEDETECT$/i,
  /^AUTODETECT$/i,
  /^REFERENCE[ \t]+[\d., \t]*$/i,
  /^OFFSET[ \t]+[\d.+-]+([ \t]*(mm|inch|dot))?$/i,
  /^DENSITY[ \t]+\d+$/i,
  /^SPEED[ \t]+\d+$/i,
];

export function isAllowedInitCommand(entry: string): boolean {
  const line = entry.trim();
  return INIT_COMMANDS.some((re) => re.test(line));
}

class CompileFailure extends Error {}

function sizeLine(template: TicketTemplate): string {
  return `SIZE ${num(template.label.widthMm)} mm,${num(template.label.heightMm)} mm`;
}

function sensorLine(o: ResolvedPrintOptions): string {
  return `${o.sensorMode === "gap" ? "GAP" : "BLINE"} ${num(o.blineMm)} mm,${num(o.offsetMm)} mm`;
}

function failure(message: string): CompileResult {
  return { ok: false, code: INVALID_TSPL, message };
}

export function compile(template: TicketTemplate, data: TicketPrintData): CompileResult {
  try {
    const checked = TicketTemplateSchema.safeParse(template);
    if (!checked.success) {
      const issue = checked.error.issues[0];
      return failure(`${INVALID_TSPL}: ${issue ? `${issue.path.join(".") || "template"}: ${issue.message}` : "malformed template"}`);
    }
    const o = resolvePrintOptions(template.printOptions);
    const refused = o.initCommands.filter((c) => !isAllowedInitCommand(c));
    if (refused.length > 0) {
      return failure(`${INVALID_TSPL}: disallowed initCommands: ${refused.join("; ")}`);
    }
    const dx = mmToDots(o.offsetXMm);
    const dy = mmToDots(o.offsetYMm);
    const lines: string[] = [
      sizeLine(template),
      o.mirror === 1 ? `DIRECTION ${num(o.direction)},1` : `DIRECTION ${num(o.direction)}`,
      sensorLine(o),
      `REFERENCE ${num(o.referenceXDots)},${num(o.referenceYDots)}`,
      `OFFSET ${num(o.feedOffsetMm)} mm`,
      `DENSITY ${num(o.density)}`,
      `SPEED ${num(o.speedIps)}`,
      ...o.initCommands.map((c) => c.trim()),
    ];
    if (o.textEncoding === "unicode") {
      lines.push("CODEPAGE UTF-8");
    }
    lines.push("CLS");
    const inMm = template.coordinateUnit === "mm";
    for (const element of template.elements) {
      const x = (inMm ? mmToDots(element.x) : element.x) + dx;
      const y = (inMm ? mmToDots(element.y) : element.y) + dy;
      const r = normaliseRotation(element.rotation + o.contentRotation);
      const content = elementText(template, element, data);
      if (element.type === "qrcode") {
        lines.push(qrLine(element, x, y, r, content));
      } else {
        lines.push(...textLines(element, x, y, r, content, o.textEncoding));
      }
    }
    lines.push(`PRINT ${num(o.copies)}`);
    return { ok: true, tspl: lines.map((l) => l + CRLF).join("") };
  } catch (error) {
    if (error instanceof CompileFailure) {
      return failure(error.message);
    }
    return failure(`${INVALID_TSPL}: ${error instanceof Error ? error.message : String(error)}`);
  }
}

function textLines(element: TicketTextElement, x: number, y: number, r: number, content: string, encoding: TextEncoding): string[] {
  const { overflow, ellipsis } = overflowRule(element, encoding);
  const fit = fitText(content, element.maxWidthDots, overflow, element.maxLines, ellipsis, (s) => estimateWidth(s, element.xMul));
  let advance: number;
  let head: string;
  if (encoding === "unicode") {
    let p = pointSize(element.xMul, element.yMul);
    if (fit.scale < 1) {
      p = Math.max(6, Math.floor(p * fit.scale));
    }
    advance = Math.ceil((p * DOTS_PER_INCH * 1.2) / 72);
    head = `"${TSPL_FONT}",${r},${p},${p}`;
  } else {
    advance = Math.ceil((BITMAP_FONT_HEIGHTS[element.font] ?? 24) * element.yMul * 1.2);
    head = `"${element.font}",${r},${element.xMul},${element.yMul}`;
  }
  return fit.lines.map((line, i) => {
    const step = i * advance;
    const [lx, ly] = r === 0 ? [x, y + step] : r === 90 ? [x - step, y] : r === 180 ? [x, y - step] : [x + step, y];
    return `TEXT ${num(lx)},${num(ly)},${head},"${escapeTspl(line)}"`;
  });
}

function qrLine(element: TicketQrElement, x: number, y: number, r: number, content: string): string {
  const escaped = escapeTspl(content);
  let m = element.cellWidth;
  if (element.maxWidthDots !== undefined) {
    const n = qrModules(escaped.length);
    m = Math.max(1, Math.min(element.cellWidth, Math.floor(element.maxWidthDots / n)));
    if (m * n > element.maxWidthDots) {
      throw new CompileFailure(`QR ${element.id} cannot fit maxWidthDots`);
    }
  }
  return `QRCODE ${num(x)},${num(y)},${element.ecc},${num(m)},${element.mode},${r},"${escaped}"`;
}

// Feeds labels so the printer learns the mark or gap; no CLS and no PRINT.
export function calibration(template: TicketTemplate): string {
  const o = resolvePrintOptions(template.printOptions);
  return [sizeLine(template), sensorLine(o), o.sensorMode === "gap" ? "GAPDETECT" : "BLINEDETECT"].map((l) => l + CRLF).join("");
}

// Stores the TrueType font on the printer, then runs the job.
export function withFontDownload(tspl: string, fontBytes: Uint8Array | null | undefined): Uint8Array {
  const encoder = new TextEncoder();
  const job = encoder.encode(tspl);
  if (!fontBytes || fontBytes.length === 0) {
    return job;
  }
  const head = encoder.encode(`DOWNLOAD F,"${TSPL_FONT}",${fontBytes.length}${CRLF}`);
  const out = new Uint8Array(head.length + fontBytes.length + job.length);
  out.set(head, 0);
  out.set(fontBytes, head.length);
  out.set(job, head.length + fontBytes.length);
  return out;
}

export const TsplCompiler = {
  compile,
  calibration,
  withFontDownload,
  fieldValue,
  expandPattern,
  elementText,
  fitText,
  pointSize,
  normaliseRotation,
  ticketNotes,
  defaultTemplate,
  mmToDots,
};

// Lays a document model out on A4 pages (millimetres) with Noto Sans. The regular face serves both
// styles; bold text is the regular face filled and stroked at 0.18 mm. Tables go through the PDF
// writer's table module; a panel is laid out first on a scratch document to learn its height.
import type { jsPDF as JsPdf } from "jspdf";
import { jsPDF } from "jspdf";
import { autoTable, type CellHookData } from "jspdf-autotable";

import type { Align, DocumentBlock, DocumentModel, LabelledRow, Rgb } from "./model";

export const FONT_FILE = "NotoSans-Regular.ttf";
export const FONT_FAMILY = "NotoSans";

const TEXT: Rgb = [17, 17, 17];
const MUTED: Rgb = [110, 110, 110];
const RULE: Rgb = [160, 160, 160];
const FILL: Rgb = [240, 240, 240];
const TABLE_LINE: Rgb = [170, 170, 170];
const TABLE_HEAD_TEXT: Rgb = [90, 90, 90];
const BOLD_STROKE = 0.18;
const LINE_WIDTH = 0.2;
const FOOTER_SPACE = 10;
const HEADING_SIZES = { 1: 16, 2: 13, 3: 11 } as const;

export function lineHeight(points: number): number {
  return points * 0.3528 * 1.25;
}

interface Box {
  x: number;
  width: number;
}

interface Run {
  text: string;
  bold: boolean;
}

type Line = Run[];

// "**" toggles bold; white space that holds a line break starts a new line.
export function textRuns(text: string, bold: boolean, markers: boolean): Run[][] {
  const paragraphs: Run[][] = [[]];
  let heavy = bold;
  const parts = markers ? text.split("**") : [text];
  parts.forEach((part, i) => {
    if (i > 0) heavy = bold ? bold : !heavy;
    for (const piece of part.split(/(\s+)/)) {
      if (piece === "") continue;
      if (/^\s+$/.test(piece)) {
        const breaks = (piece.match(/\r\n|\r|\n/g) ?? []).length;
        for (let b = 0; b < breaks; b++) paragraphs.push([]);
        continue;
      }
      paragraphs[paragraphs.length - 1]!.push({ text: piece, bold: heavy });
    }
  });
  return paragraphs;
}

export class PdfDocumentRenderer {
  constructor(private readonly fontBase64: string) {}

  render(model: DocumentModel): JsPdf {
    const orientation = model.orientation ?? "portrait";
    const doc = this.newDocument(orientation);
    const footers = model.blocks.filter((b): b is Extract<DocumentBlock, { type: "footer" }> => b.type === "footer");
    const footer = footers[footers.length - 1] ?? null;
    const layout = new Layout(doc, model.margin ?? 16, footer !== null);
    layout.titles(model.title, model.subtitle);
    layout.blocks(model.blocks, layout.contentBox(), (o) => this.newDocument(o));
    if (footer) layout.footer(footer);
    const meta = model.metadata ?? {};
    const title = meta.title ?? model.title;
    doc.setProperties({ ...(title ? { title } : {}), ...(meta.author ? { author: meta.author } : {}), ...(meta.subject ? { subject: meta.subject } : {}) });
    doc.setPage(1);
    return doc;
  }

  toBytes(model: DocumentModel): Uint8Array {
    return new Uint8Array(this.render(model).output("arraybuffer"));
  }

  private newDocument(orientation: "portrait" | "landscape"): JsPdf {
    const doc = new jsPDF({ unit: "mm", format: "a4", orientation, compress: true });
    doc.addFileToVFS(FONT_FILE, this.fontBase64);
    doc.addFont(FONT_FILE, FONT_FAMILY, "normal");
    doc.addFont(FONT_FILE, FONT_FAMILY, "bold");
    doc.setFont(FONT_FAMILY, "normal");
    doc.setTextColor(...TEXT);
    doc.setLineWidth(LINE_WIDTH);
    return doc;
  }
}

type NewDocument = (orientation: "portrait" | "landscape") => JsPdf;

class Layout {
  y: number;
  readonly pageWidth: number;
  readonly pageHeight: number;

  constructor(
    readonly doc: JsPdf,
    readonly margin: number,
    hasFooter: boolean,
    readonly singlePage = false,
  ) {
    this.pageWidth = doc.internal.pageSize.getWidth();
    this.pageHeight = doc.internal.pageSize.getHeight();
    this.y = margin;
    this.bottom = this.pageHeight - margin - (hasFooter ? FOOTER_SPACE : 0);
  }

  readonly bottom: number;
  // Set on a scratch layout when its content ran past one page.
  overflowed = false;

  contentBox(): Box {
    return { x: this.margin, width: this.pageWidth - 2 * this.margin };
  }

  page(): number {
    return this.doc.getCurrentPageInfo().pageNumber;
  }

  // Starts a new page when h does not fit below y (unless y is still at the top).
  room(h: number): void {
    if (this.y + h > this.bottom && this.y > this.margin) {
      if (this.singlePage) this.overflowed = true;
      this.doc.addPage();
      this.doc.setFont(FONT_FAMILY, "normal");
      this.y = this.margin;
    }
  }

  setFont(size: number, bold: boolean, colour: Rgb = TEXT): void {
    this.doc.setFont(FONT_FAMILY, bold ? "bold" : "normal");
    this.doc.setFontSize(size);
    this.doc.setTextColor(...colour);
  }

  drawRun(text: string, x: number, y: number, bold: boolean, colour: Rgb): void {
    if (bold) {
      this.doc.setLineWidth(BOLD_STROKE);
      this.doc.setDrawColor(...colour);
      this.doc.text(text, x, y, { renderingMode: "fillThenStroke" });
      this.doc.setLineWidth(LINE_WIDTH);
    } else {
      this.doc.text(text, x, y);
    }
  }

  width(text: string): number {
    return this.doc.getTextWidth(text);
  }

  // Word wrap to the width; adjacent words of one weight become one run.
  wrap(text: string, width: number, size: number, bold: boolean, markers: boolean): Line[] {
    this.setFont(size, false);
    const space = this.width(" ");
    const lines: Line[] = [];
    for (const words of textRuns(text, bold, markers)) {
      let line: Run[] = [];
      let used = 0;
      for (const word of words) {
        const w = this.width(word.text);
        if (line.length > 0 && used + space + w > width) {
          lines.push(line);
          line = [];
          used = 0;
        }
        used += (line.length > 0 ? space : 0) + w;
        const last = line[line.length - 1];
        if (last && last.bold === word.bold) {
          last.text += ` ${word.text}`;
        } else {
          line.push(last ? { text: ` ${word.text}`, bold: word.bold } : { ...word });
        }
      }
      lines.push(line);
    }
    return lines;
  }

  drawLine(line: Line, box: Box, y: number, size: number, align: Align, colour: Rgb): void {
    this.setFont(size, false, colour);
    const total = line.reduce((sum, run) => sum + this.width(run.text), 0);
    let x = align === "center" ? box.x + (box.width - total) / 2 : align === "right" ? box.x + box.width - total : box.x;
    for (const run of line) {
      this.drawRun(run.text, x, y, run.bold, colour);
      x += this.width(run.text);
    }
  }

  // A wrapped text, each line given room of its own; returns nothing, moves y.
  textBlock(text: string, box: Box, size: number, opts: { bold?: boolean; markers?: boolean; align?: Align; colour?: Rgb }): void {
    const lh = lineHeight(size);
    for (const line of this.wrap(text, box.width, size, opts.bold ?? false, opts.markers ?? true)) {
      this.room(lh);
      this.drawLine(line, box, this.y + 0.75 * lh, size, opts.align ?? "left", opts.colour ?? TEXT);
      this.y += lh;
    }
  }

  titles(title: string | undefined, subtitle: string | undefined): void {
    const box = this.contentBox();
    if (title) {
      this.textBlock(title, box, 18, { bold: true, markers: false });
      this.y += 2;
    }
    if (subtitle) {
      this.textBlock(subtitle, box, 10, { colour: MUTED });
      this.y += 2;
    }
    if (title || subtitle) this.y += 2;
  }

  blocks(blocks: DocumentBlock[], box: Box, newDocument: NewDocument): void {
    for (const block of blocks) {
      this.block(block, box, newDocument);
    }
  }

  block(block: DocumentBlock, box: Box, newDocument: NewDocument): void {
    switch (block.type) {
      case "heading": {
        const level = block.level ?? 2;
        this.textBlock(block.text, box, HEADING_SIZES[level], { bold: level !== 3, markers: level === 3, align: block.align ?? "left" });
        this.y += 2;
        return;
      }
      case "paragraph":
        this.textBlock(block.text, box, block.size ?? 10, { align: block.align ?? "left", colour: block.muted ? MUTED : TEXT });
        this.y += 1.5;
        return;
      case "spacer":
        this.y += block.height ?? 6;
        return;
      case "hr":
        this.room(4);
        this.doc.setDrawColor(...RULE);
        this.doc.setLineWidth(0.3);
        this.doc.line(box.x, this.y + 1.5, box.x + box.width, this.y + 1.5);
        this.doc.setLineWidth(LINE_WIDTH);
        this.y += 4;
        return;
      case "keyValue":
        this.keyValue(block.rows, box, block.labelWidth ?? 45, block.labelBold ?? false, block.size ?? 9);
        this.y += 1.5;
        return;
      case "totals":
        this.totals(block.rows, box, block.valueWidth ?? 40, block.size ?? 9);
        this.y += 1.5;
        return;
      case "table":
        this.table(block, box);
        return;
      case "columns":
        this.columns(block, box, newDocument);
        return;
      case "panel":
        this.panel(block, box, newDocument);
        return;
      case "image":
        this.image(block, box);
        return;
      case "footer":
        return;
    }
  }

  keyValue(rows: LabelledRow[], box: Box, labelWidth: number, labelBold: boolean, size: number): void {
    const lh = lineHeight(size);
    const valueWidth = Math.max(10, box.width - labelWidth - 2);
    for (const row of rows) {
      const label = this.wrap(row.label, labelWidth, size, row.bold || labelBold, false);
      const value = this.wrap(row.value, valueWidth, size, row.bold, false);
      const h = Math.max(label.length, value.length, 1) * lh;
      this.room(h);
      label.forEach((line, i) => this.drawLine(line, { x: box.x, width: labelWidth }, this.y + i * lh + 0.75 * lh, size, "left", TEXT));
      value.forEach((line, i) => this.drawLine(line, { x: box.x + labelWidth + 2, width: valueWidth }, this.y + i * lh + 0.75 * lh, size, "left", TEXT));
      this.y += h;
    }
  }

  totals(rows: LabelledRow[], box: Box, valueWidth: number, size: number): void {
    const lh = lineHeight(size);
    const right = box.x + box.width;
    const labelRight = right - valueWidth - 2;
    const labelWidth = Math.max(10, labelRight - box.x);
    for (const row of rows) {
      const label = this.wrap(row.label, labelWidth, size, row.bold, false);
      const value = this.wrap(row.value, valueWidth, size, row.bold, false);
      const h = Math.max(label.length, value.length, 1) * lh;
      this.room(h);
      label.forEach((line, i) => this.drawLine(line, { x: labelRight - labelWidth, width: labelWidth }, this.y + i * lh + 0.75 * lh, size, "right", TEXT));
      value.forEach((line, i) => this.drawLine(line, { x: right - valueWidth, width: valueWidth }, this.y + i * lh + 0.75 * lh, size, "right", TEXT));
      this.y += h;
    }
  }

  table(block: Extract<DocumentBlock, { type: "table" }>, box: Box): void {
    const style = block.style ?? {};
    const border = style.border ?? true;
    const headers = block.columns ? block.columns.map((c) => c.header) : (block.headers ?? []);
    const columnStyles: Record<number, { cellWidth?: number; halign?: Align }> = {};
    (block.columns ?? []).forEach((c, i) => {
      columnStyles[i] = { ...(c.width !== undefined ? { cellWidth: c.width } : {}), ...(c.align ? { halign: c.align } : {}) };
    });
    const fill = (value: Rgb | null | undefined): [number, number, number] | false => (value === null ? false : [...(value ?? FILL)] as [number, number, number]);
    const fontSize = style.fontSize ?? 9;
    const doc = this.doc;
    autoTable(doc, {
      startY: this.y,
      margin: { left: box.x, right: this.pageWidth - box.x - box.width, top: this.margin, bottom: this.pageHeight - this.bottom },
      tableWidth: box.width,
      head: headers.length > 0 ? [headers] : [],
      body: block.rows,
      ...(block.foot ? { foot: [block.foot] } : {}),
      showFoot: "lastPage",
      showHead: "everyPage",
      theme: border ? "grid" : "plain",
      styles: {
        font: FONT_FAMILY,
        fontStyle: "normal",
        fontSize,
        cellPadding: style.cellPadding ?? 2,
        lineColor: [...TABLE_LINE] as [number, number, number],
        lineWidth: border ? 0.1 : 0,
        textColor: [...TEXT] as [number, number, number],
        overflow: "linebreak",
      },
      headStyles: {
        fillColor: fill(style.headerFill),
        textColor: [...(style.headerColor ?? TABLE_HEAD_TEXT)] as [number, number, number],
        fontStyle: style.headerBold ? "bold" : "normal",
        valign: "middle",
      },
      footStyles: { fillColor: fill(style.footFill), textColor: [...TEXT] as [number, number, number], fontStyle: "bold" },
      columnStyles,
      // Bold cells again in the heavy style, a little to the right.
      didDrawCell: (data: CellHookData) => {
        if (data.cell.styles.fontStyle !== "bold" || data.cell.text.length === 0) return;
        this.heavyCell(data);
      },
    });
    const finalY = (doc as unknown as { lastAutoTable?: { finalY?: number } }).lastAutoTable?.finalY;
    this.y = typeof finalY === "number" ? finalY + 4 : this.y + 14;
  }

  heavyCell(data: CellHookData): void {
    const { cell } = data;
    const doc = this.doc;
    const fontSize = doc.getFontSize() / doc.internal.scaleFactor;
    const lh = fontSize * doc.getLineHeightFactor();
    const pos = cell.getTextPos();
    let y = pos.y + fontSize * (2 - 1.15);
    if (cell.styles.valign === "middle") y -= (cell.text.length / 2) * lh;
    else if (cell.styles.valign === "bottom") y -= cell.text.length * lh;
    doc.setLineWidth(BOLD_STROKE);
    const colour = cell.styles.textColor;
    if (Array.isArray(colour)) doc.setDrawColor(colour[0] as number, colour[1] as number, colour[2] as number);
    for (const line of cell.text) {
      const w = doc.getTextWidth(line);
      const x = cell.styles.halign === "right" ? pos.x - w : cell.styles.halign === "center" ? pos.x - w / 2 : pos.x;
      doc.text(line, x + 0.12, y, { renderingMode: "fillThenStroke" });
      y += lh;
    }
    doc.setLineWidth(LINE_WIDTH);
  }

  columns(block: Extract<DocumentBlock, { type: "columns" }>, box: Box, newDocument: NewDocument): void {
    const count = block.columns.length;
    const gap = block.gap ?? 6;
    const weights = block.widths && block.widths.length === count ? block.widths : block.columns.map(() => 1);
    const sum = weights.reduce((a, b) => a + b, 0) || 1;
    const share = box.width - gap * (count - 1);
    const startPage = this.page();
    const startY = this.y;
    let x = box.x;
    const ends: { page: number; y: number }[] = [];
    block.columns.forEach((blocks, i) => {
      const width = (share * weights[i]!) / sum;
      this.doc.setPage(startPage);
      this.y = startY;
      this.blocks(blocks, { x, width }, newDocument);
      ends.push({ page: this.page(), y: this.y });
      x += width + gap;
    });
    const last = Math.max(...ends.map((e) => e.page));
    this.doc.setPage(last);
    this.y = Math.max(...ends.filter((e) => e.page === last).map((e) => e.y));
  }

  panel(block: Extract<DocumentBlock, { type: "panel" }>, box: Box, newDocument: NewDocument): void {
    const padding = block.padding ?? 4;
    const inner: Box = { x: this.margin + padding, width: box.width - 2 * padding };
    const scratchDoc = newDocument(this.pageWidth > this.pageHeight ? "landscape" : "portrait");
    const scratch = new Layout(scratchDoc, this.margin, this.bottom < this.pageHeight - this.margin, true);
    scratch.blocks(block.blocks, inner, newDocument);
    const fits = !scratch.overflowed && scratchDoc.getNumberOfPages() === 1;
    if (!fits) {
      this.blocks(block.blocks, { x: box.x + padding, width: inner.width }, newDocument);
      this.y += 3;
      return;
    }
    const contentHeight = scratch.y - this.margin;
    const height = contentHeight + 2 * padding;
    this.room(height);
    const top = this.y;
    const fill = block.fill ?? null;
    const border = block.border ?? true;
    if (fill || border) {
      if (fill) this.doc.setFillColor(...fill);
      this.doc.setDrawColor(...RULE);
      this.doc.setLineWidth(0.3);
      this.doc.rect(box.x, top, box.width, height, fill && border ? "FD" : fill ? "F" : "S");
      this.doc.setLineWidth(LINE_WIDTH);
    }
    this.y = top + padding;
    this.blocks(block.blocks, { x: box.x + padding, width: inner.width }, newDocument);
    this.y = Math.max(top + height, this.y + padding) + 3;
  }

  image(block: Extract<DocumentBlock, { type: "image" }>, box: Box): void {
    const width = Math.min(block.width ?? box.width, box.width);
    let height = block.height;
    const format = /^data:image\/(jpe?g|gif|webp)/i.exec(block.src)?.[1]?.toUpperCase().replace("JPG", "JPEG") ?? "PNG";
    if (height === undefined) {
      try {
        const props = this.doc.getImageProperties(block.src);
        height = props.width > 0 ? (width * props.height) / props.width : width;
      } catch {
        height = width;
      }
    }
    const captionHeight = block.caption ? lineHeight(8) + 1 : 0;
    this.room(height + captionHeight);
    const align = block.align ?? "left";
    const x = align === "center" ? box.x + (box.width - width) / 2 : align === "right" ? box.x + box.width - width : box.x;
    try {
      this.doc.addImage(block.src, format, x, this.y, width, height);
    } catch {
      // An image the writer cannot decode is left out; the document still renders.
      return;
    }
    this.y += height;
    if (block.caption) {
      this.y += 1;
      this.textBlock(block.caption, box, 8, { bold: true, markers: false, align: "center" });
    }
    this.y += 2;
  }

  footer(block: Extract<DocumentBlock, { type: "footer" }>): void {
    const pages = this.doc.getNumberOfPages();
    const size = block.size ?? 8;
    const baseline = this.pageHeight - this.margin / 2 - 1;
    const right = this.pageWidth - this.margin;
    for (let page = 1; page <= pages; page++) {
      this.doc.setPage(page);
      this.setFont(size, false, MUTED);
      let textRight = right;
      if (block.pageNumbers !== false) {
        const number = `${page}/${pages}`;
        this.doc.text(number, right, baseline, { align: "right" });
        textRight = right - this.width(number) - 4;
      }
      const text = (block.text ?? "").replaceAll("{page}", String(page)).replaceAll("{pages}", String(pages));
      if (text.trim() === "") continue;
      const centre = (this.margin + textRight) / 2;
      const w = this.width(text);
      this.doc.text(text, centre, baseline, { align: "center" });
      this.doc.setDrawColor(...RULE);
      this.doc.setLineWidth(0.3);
      const ruleY = baseline - 1.2;
      if (centre - w / 2 - 4 > this.margin) this.doc.line(this.margin, ruleY, centre - w / 2 - 4, ruleY);
      if (centre + w / 2 + 4 < textRight) this.doc.line(centre + w / 2 + 4, ruleY, textRight, ruleY);
      this.doc.setLineWidth(LINE_WIDTH);
    }
  }
}

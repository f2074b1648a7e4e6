import { describe, expect, it } from "vitest";

import {
  clampPosition,
  DEFAULT_SEAT_MAP_CONFIG,
  detailLevel,
  fitView,
  isClickable,
  measureViewport,
  measureWith,
  seatCursor,
  seatLabel,
  seatLook,
  seatNumberPx,
  sectionLabels,
  shapeGeometry,
  statusText,
  swatchStyle,
  tooltipLines,
  zoomAt,
  type Availability,
  type PlacedSeat,
  type SeatMapConfig,
} from "./geometry";

const viewport = { width: 1000, height: 600 };

describe("fitting", () => {
  it.each([
    ["a small canvas is never enlarged", { width: 500, height: 300 }, 0.92, 270, 162],
    ["a wide canvas fits its width", { width: 2000, height: 600 }, 0.46, 40, 162],
    ["a tall canvas fits its height", { width: 900, height: 1200 }, 0.46, 293, 24],
  ])("%s", (_name, canvas, scale, x, y) => {
    const view = fitView(viewport, canvas);
    expect(view.scale).toBeCloseTo(scale, 10);
    expect(view.x).toBeCloseTo(x, 10);
    expect(view.y).toBeCloseTo(y, 10);
  });

  it.each([
    ["none", null, null],
    ["1.9 px wide", { width: 1.9, height: 500 }, null],
    ["rounded down and raised to 280 px", { width: 250.7, height: 600.9 }, { width: 280, height: 600 }],
  ])("the viewport of a holder %s", (_name, box, size) => {
    expect(measureViewport(box ? { getBoundingClientRect: () => box } : null)).toEqual(size);
  });
});

describe("zoom", () => {
  const canvas = { width: 2000, height: 1200 };
  it.each([
    ["in by 1.05", { scale: 1, x: -100, y: -50 }, -1, 1.05],
    ["out by 1.05", { scale: 1, x: -100, y: -50 }, 1, 1 / 1.05],
    ["in stops at 8", { scale: 7.9, x: -100, y: -50 }, -1, 8],
    ["out stops at 0.3", { scale: 0.31, x: 0, y: 0 }, 1, 0.3],
  ])("%s keeps the canvas point under the pointer", (_name, view, delta, scale) => {
    const pointer = { x: 400, y: 300 };
    const next = zoomAt(view, delta, pointer, viewport, canvas)!;
    expect(next.scale).toBeCloseTo(scale, 10);
    const before = { x: (pointer.x - view.x) / view.scale, y: (pointer.y - view.y) / view.scale };
    const after = { x: (pointer.x - next.x) / next.scale, y: (pointer.y - next.y) / next.scale };
    if (canvas.width * next.scale >= viewport.width && canvas.height * next.scale >= viewport.height) {
      expect(after.x).toBeCloseTo(before.x, 6);
      expect(after.y).toBeCloseTo(before.y, 6);
    }
  });

  it.each([
    ["past 0.3", { scale: 0.3, x: 200, y: 120 }, 1],
    ["past 8", { scale: 8, x: -100, y: -50 }, -1],
  ])("zooming %s does nothing", (_name, view, delta) => {
    expect(zoomAt(view, delta, { x: 10, y: 10 }, viewport, canvas)).toBeNull();
  });

  it("without a pointer only the scale changes, then the position is clamped", () => {
    expect(zoomAt({ scale: 1, x: -100, y: -50 }, -1, null, viewport, canvas)).toEqual({ scale: 1.05, x: -100, y: -50 });
  });

  it.each([
    [1.0499, 0],
    [1.05, 1],
    [1.4999, 1],
    [1.5, 2],
    [0.3, 0],
  ])("scale %f is detail level %i", (scale, level) => {
    expect(detailLevel(scale)).toBe(level);
  });
});

describe("the pan clamp", () => {
  const canvas = { width: 2000, height: 400 };
  it.each([
    ["a narrow canvas stays centred", { x: -500, y: 90 }, 0.4, { x: 100, y: 220 }],
    ["a wide canvas keeps its left edge at most 0", { x: 50, y: 0 }, 1, { x: 0, y: 100 }],
    ["and its right edge at the viewport's", { x: -5000, y: 0 }, 1, { x: -1000, y: 100 }],
    ["a position inside the range is kept", { x: -300, y: -20 }, 2, { x: -300, y: -20 }],
  ])("%s", (_name, position, scale, kept) => {
    expect(clampPosition(position, scale, viewport, canvas)).toEqual(kept);
  });
});

describe("section labels", () => {
  const measure = measureWith(null);
  const seat = (row: string, number: string, x: number, y: number, radius = 10): PlacedSeat => ({ seatId: `${row}-${number}`, row, number, x, y, radius });
  const grid = [seat("B", "1", 0, 30), seat("B", "2", 30, 30), seat("A", "1", 0.5, 0), seat("A", "2", 30, 0), seat("10", "2", 30, 60), seat(" ", "", 60, 60)];

  it.each([
    ["radius 10", 10, 0 - 8 - 7.5],
    ["radius 40", 40, 0 - 14 - 7.5],
  ])("the column line with %s", (_name, radius, y) => {
    expect(sectionLabels("Parter", grid.map((s) => ({ ...s, radius })), undefined, measure).columnLineY).toBeCloseTo(y, 10);
  });

  it("rows in numeric order, right-aligned before their first seat and centred on their mean y", () => {
    const labels = sectionLabels("Parter", grid, undefined, measure);
    expect(labels.rows.map((r) => [r.text, r.x, r.y])).toEqual([
      ["10", 30 - 10 - 6, 60],
      ["A", 0.5 - 10 - 6, 0],
      ["B", 0 - 10 - 6, 30],
    ]);
    expect(labels.columns.map((c) => [c.text, c.x, c.y])).toEqual([
      ["1", 0.25, -15.5],
      ["2", 30, -15.5],
    ]);
  });

  it("a number whose seats spread over more than 1 unit draws no column labels, but rows still", () => {
    const labels = sectionLabels("Balkon", [...grid, seat("C", "1", 1.6, 90)], undefined, measure);
    expect(labels.columns).toEqual([]);
    expect(labels.rows.map((r) => r.text)).toEqual(["10", "A", "B", "C"]);
  });

  it("the title is centred over the seats, or drawn at its label position", () => {
    const labels = sectionLabels("Parter", grid, undefined, measure);
    const box = { width: 6 * 22 * 0.55, height: 1.25 * 22 };
    expect(labels.title).toMatchObject({ ...box, x: 30 - box.width / 2, y: -15.5 - 10 - 7.5 - box.height });
    expect(sectionLabels("Parter", grid, { x: 5, y: -60 }, measure).title).toMatchObject({ x: 5, y: -60 });
  });

  it.each([
    ["without a document", null, "Lo", 14, true, { width: 2 * 14 * 0.55, height: 17.5 }],
    ["with the context's ascent and descent", { width: 20.5, actualBoundingBoxAscent: 12, actualBoundingBoxDescent: 5 }, "Lo", 14, true, { width: 20.5, height: 17 }],
    ["with a small ascent the 1.1 × size floor", { width: 0.2, actualBoundingBoxAscent: 3, actualBoundingBoxDescent: 1 }, "", 10, false, { width: 1, height: 11 }],
    ["without an ascent 1.25 × size", { width: 9 }, "9", 12, false, { width: 9, height: 15 }],
  ])("text measuring %s", (_name, metrics, text, px, bold, box) => {
    const fonts: string[] = [];
    const ctx = metrics ? { font: "", measureText: () => metrics } : null;
    const measured = measureWith(ctx === null ? null : new Proxy(ctx, { set: (t, k, v) => (k === "font" && fonts.push(v as string), Reflect.set(t, k, v)) }))(text, px, bold);
    expect(measured.width).toBeCloseTo(box.width, 10);
    expect(measured.height).toBeCloseTo(box.height, 10);
    if (ctx) {
      expect(fonts).toEqual([`${bold ? "bold " : ""}${px}px Inter, ui-sans-serif, system-ui, sans-serif`]);
    }
  });
});

describe("seats", () => {
  const config: SeatMapConfig = { ...DEFAULT_SEAT_MAP_CONFIG, shapes: { available: "square", reserved: "rounded", reservedByMe: "diamond", sold: "circle" } };
  const mine: Availability = { availability: "reserved", heldByMe: true };
  const theirs: Availability = { availability: "reserved", heldByMe: false };
  const sold: Availability = { availability: "sold" };

  it.each([
    ["a free seat", undefined, {}, { fill: "#9ca3af", shape: "square", opacity: 1, stroke: "#27272a", strokeWidth: 1 }],
    ["a seat held by me", mine, {}, { fill: "#d97706", shape: "diamond", opacity: 1, stroke: "#27272a", strokeWidth: 1 }],
    ["a seat held by another", theirs, {}, { fill: "#dc2626", shape: "rounded", opacity: 1, stroke: "#27272a", strokeWidth: 1 }],
    ["a sold seat", sold, {}, { fill: "#374151", shape: "circle", opacity: 0.78, stroke: "#27272a", strokeWidth: 1 }],
    ["a seat held by me in the open sale is violet", mine, { inSale: true }, { fill: "#7c3aed", shape: "diamond", opacity: 1, stroke: "#5b21b6", strokeWidth: 2 }],
    ["a selected free seat", undefined, { selected: true }, { fill: "#2563eb", shape: "square", opacity: 1, stroke: "#1e3a8a", strokeWidth: 2 }],
    ["a sold sale target", sold, { saleTarget: true, inSale: true }, { fill: "#2563eb", shape: "circle", opacity: 1, stroke: "#1e3a8a", strokeWidth: 2 }],
    ["a selected sold seat", sold, { selected: true }, { fill: "#2563eb", shape: "circle", opacity: 0.78, stroke: "#1e3a8a", strokeWidth: 2 }],
  ])("%s", (_name, entry, marks, look) => {
    expect(seatLook(entry, marks, config)).toEqual(look);
  });

  it.each([
    ["circle", { kind: "circle", radius: 10 }],
    ["square", { kind: "rect", side: 20, cornerRadius: 0 }],
    ["rounded", { kind: "rect", side: 20, cornerRadius: 4.5 }],
    ["diamond", { kind: "polygon", sides: 4, radius: 12 }],
  ] as const)("a %s of radius 10", (shape, geometry) => {
    expect(shapeGeometry(shape, 10)).toEqual(geometry);
  });

  it.each([
    [4, 7],
    [9, 8.549999999999999],
    [20, 10],
  ])("seat numbers in a seat of radius %f are %f px", (radius, px) => {
    expect(seatNumberPx(radius)).toBeCloseTo(px, 10);
  });

  it.each([
    ["free", undefined, true, false, true, "pointer"],
    ["sold", sold, true, false, true, "pointer"],
    ["held by me", mine, true, false, true, "pointer"],
    ["held by another", theirs, true, false, false, "not-allowed"],
    ["held by another, staff may sell it", theirs, true, true, true, "pointer"],
    ["free, not interactive", undefined, false, true, false, "default"],
    ["held by another, not interactive", theirs, false, false, false, "default"],
  ])("%s: clickable %j", (_name, entry, interactive, staff, clickable, cursor) => {
    expect(isClickable(entry, interactive, staff)).toBe(clickable);
    expect(seatCursor(entry, interactive, staff)).toBe(cursor);
  });

  const texts = {
    separator: " / ",
    sold: "Sold",
    heldByYou: "Held by you — click to open sale",
    reservedClickable: "Reserved — click to open sale for this customer",
    reservedOther: "Reserved by another agent",
    price: (p: string, c: string) => `Price: ${p} ${c}`,
    zone: (z: string) => `Zone: ${z}`,
    contact: (c: string) => `Contact: ${c}`,
    noContact: "No contact on file",
  };
  it.each([
    ["a free seat has none", undefined, false, null],
    [
      "a sold seat with its ticket contact",
      { availability: "sold" as const, ticketContactName: " Ana ", ticketContactEmail: "", ticketContactPhone: "060 1", reservationHolderName: "Not this", effectivePrice: "1500.00", currency: "RSD", zoneName: "Parter" },
      false,
      ["A / 7", "Sold", "Price: 1500.00 RSD", "Zone: Parter", "Contact: Ana · 060 1"],
    ],
    ["a seat held by me", { ...mine, zoneName: "  ", effectivePrice: "100.00" }, true, ["A / 7", "Held by you — click to open sale", "No contact on file"]],
    ["another's hold staff may open", { ...theirs, reservationHolderEmail: "a@b.rs" }, true, ["A / 7", "Reserved — click to open sale for this customer", "Contact: a@b.rs"]],
    ["another's hold", theirs, false, ["A / 7", "Reserved by another agent", "No contact on file"]],
  ])("the tooltip of %s", (_name, entry, clickable, lines) => {
    expect(tooltipLines("seat-1", "A", "7", entry, clickable, texts)).toEqual(lines);
  });

  it.each([
    ["A", "7", "A / 7"],
    ["A", " ", "A"],
    ["", "7", "7"],
    [undefined, undefined, "seat-1"],
  ])("the label of row %j, number %j is %j", (row, number, label) => {
    expect(seatLabel("seat-1", row, number, " / ")).toBe(label);
  });

  it("the status bar names the hovered seat and a reserved seat's holder", () => {
    expect(statusText(null, undefined, undefined, undefined, " / ", "Hover a seat for label")).toBe("Hover a seat for label");
    expect(statusText("s", "A", "7", { ...theirs, reservationHolderName: "Ana", reservationHolderPhone: "060" }, " / ", "")).toBe("A / 7 — Ana · 060");
    expect(statusText("s", "A", "7", theirs, " / ", "")).toBe("A / 7");
  });
});

describe("the legend swatch", () => {
  it.each([
    ["circle", { borderRadius: "9999px" }],
    ["rounded", { borderRadius: "30%" }],
    ["square", { borderRadius: "0" }],
    ["diamond", { borderRadius: "0", transform: "rotate(45deg) scale(0.85)" }],
  ] as const)("%s", (shape, style) => {
    expect(swatchStyle(shape, "#9ca3af")).toEqual({ background: "#9ca3af", border: "1px solid #27272a", ...style });
  });
});

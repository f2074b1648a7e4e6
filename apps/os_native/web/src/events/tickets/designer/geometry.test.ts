import { describe, expect, it } from "vitest";

import type { TicketTemplate, TicketTextElement } from "../../../contract/shared";
import { defaultTemplate } from "../tsplCompiler";
import {
  addQr,
  addText,
  canvasView,
  dimensionOf,
  dropPosition,
  maxWidthDotsOf,
  moveElement,
  overflowChoice,
  previewText,
  referenceImageRefusal,
  removeElement,
  rotationNote,
  shownRotation,
  textBox,
  withMaxWidth,
  withOverflow,
  withoutReferenceImage,
  withReferenceImage,
  withReferenceRotation,
} from "./geometry";

const sized = (widthMm: number, heightMm: number): TicketTemplate => ({ ...defaultTemplate(), label: { widthMm, heightMm } });

// Where a point of the content group lands on the canvas, by the group's own transform.
function toCanvas(view: ReturnType<typeof canvasView>, local: { x: number; y: number }) {
  return view.content.rotation === 90 ? { x: view.content.x - local.y, y: view.content.y + local.x } : { x: view.content.x + local.x, y: view.content.y + local.y };
}

describe("canvas layout", () => {
  it.each([
    // widthMm, heightMm, turned, canvas size
    [80, 50, false, [720, 469]],
    [50, 80, true, [720, 469]],
    [300, 10, false, [720, 71]],
    [40, 40, false, [640, 640]],
  ] as const)("a %s × %s mm label: turned %s, canvas %j", (w, h, turned, size) => {
    const view = canvasView(sized(w, h));
    expect(view.turned).toBe(turned);
    expect([view.canvasWidth, view.canvasHeight]).toEqual(size);
    expect(view.area.width).toBeGreaterThanOrEqual(view.area.height);
    expect(view.canvasWidth).toBeLessThanOrEqual(720);
    expect(view.canvasHeight).toBeLessThanOrEqual(640);
  });

  it("shows a tall label wide while the label's corners land on the design area's corners", () => {
    const view = canvasView(sized(50, 80));
    const s = view.scale;
    // The label's far corner (its width, its height) lands on the area's bottom-left corner.
    const corner = toCanvas(view, { x: view.widthDots * s, y: view.heightDots * s });
    expect(corner.x).toBeCloseTo(view.area.x);
    expect(corner.y).toBeCloseTo(view.area.y + view.area.height);
    expect(shownRotation(0, true)).toBe(270);
    expect(shownRotation(90, true)).toBe(0);
    expect(shownRotation(90, false)).toBe(90);
  });

  it("stores the unturned coordinates of a drop on a turned label", () => {
    const view = canvasView(sized(50, 80));
    const moved = dropPosition({ x: 100 * view.scale, y: 250 * view.scale }, view.scale);
    expect(moved).toEqual({ x: 100, y: 250 });
    const template = moveElement(sized(50, 80), "event-name", moved);
    expect(template.elements[0]).toMatchObject({ x: 100, y: 250 });
  });

  it.each([
    [{ x: -35, y: 20 }, 0.5, { x: 0, y: 40 }],
    [{ x: 10.2, y: -1 }, 1, { x: 10, y: 0 }],
    [{ x: 10.5, y: 33.3 }, 1.5, { x: 7, y: 22 }],
  ])("a drop at %j with scale %s stores %j", (local, s, stored) => {
    expect(dropPosition(local, s)).toEqual(stored);
  });
});

describe("element boxes", () => {
  const text: TicketTextElement = { id: "t", type: "text", x: 0, y: 0, field: "seatLabel", font: "3", rotation: 0, xMul: 2, yMul: 1 };

  it("draws the seat label pattern with field labels and without brackets", () => {
    const labels: Record<string, string> = { sectionTitle: "Section", seatRow: "Seat row", seatNumber: "Seat number" };
    expect(previewText({}, text, (f) => labels[f])).toBe("Sekcija: Section - Red: Seat row - Mesto: Seat number");
    expect(previewText({}, { ...text, field: "eventName" }, () => "Event name")).toBe("Event name");
    expect(previewText({}, { ...text, text: "{odd} / {seatRow}" }, (f) => labels[f])).toBe("odd / Seat row");
  });

  it("sizes the text box from the font height, the stretch and the scale", () => {
    const box = textBox(text, "abcd", 1);
    expect(box.fontSize).toBe(24);
    expect(box.width).toBeCloseTo(4 * 24 * 0.58 * 2 + 12);
    expect(box.height).toBe(32);
    expect(textBox({ ...text, font: "9" as never }, "", 0.1).fontSize).toBe(8);
    expect(textBox({ ...text, maxWidthDots: 200 }, "", 0.5).limitWidth).toBe(100);
  });
});

describe("sheet edits", () => {
  it.each([
    ["0.5", 8],
    ["10", 80],
    ["0", undefined],
    ["abc", undefined],
    ["", undefined],
  ])("a maximum width of %s mm stores %s dots", (raw, dots) => {
    expect(maxWidthDotsOf(raw)).toBe(dots);
    const element = withMaxWidth({ id: "t", type: "text", x: 0, y: 0, field: "eventName", font: "0", rotation: 0, xMul: 1, yMul: 1, maxWidthDots: 400 }, raw);
    expect(element.maxWidthDots).toBe(dots);
  });

  it.each([
    ["10.005", 10.01],
    ["0", 0.01],
    ["301", 300],
    ["abc", 80],
    ["", 80],
  ])("a dimension typed as %s becomes %s mm", (raw, mm) => {
    expect(dimensionOf(raw)).toBe(mm);
  });

  it("keeps truncate and overflow exclusive", () => {
    const base: TicketTextElement = { id: "t", type: "text", x: 0, y: 0, field: "eventName", font: "0", rotation: 0, xMul: 1, yMul: 1, truncate: true };
    const wrap = withOverflow(base, "wrap");
    expect(wrap).toMatchObject({ overflow: "wrap" });
    expect(wrap.truncate).toBeUndefined();
    const all = withOverflow(wrap, "none");
    expect(all.truncate).toBe(false);
    expect(all.overflow).toBeUndefined();
    expect(overflowChoice(all)).toBe("none");
    expect(overflowChoice(base)).toBe("shrink");
  });

  it("adds the calibration's rotation to the element's for the note", () => {
    expect(rotationNote(270, 180)).toEqual({ deg: 180, total: 90 });
    expect(rotationNote(90, 0)).toBeNull();
  });

  it("adds text and QR elements at their places and refuses to remove the last element", () => {
    const withText = addText(defaultTemplate(), 1700000000000);
    expect(withText.id).toBe("txt-1700000000000");
    expect(withText.template.elements.at(-1)).toMatchObject({ type: "text", x: 40, y: 40, field: "eventName" });
    const withQr = addQr(withText.template, 5);
    expect(withQr.template.elements.at(-1)).toMatchObject({ id: "qr-5", type: "qrcode", x: 400, y: 40, cellWidth: 5 });
    const one = { ...defaultTemplate(), elements: [defaultTemplate().elements[0]!] };
    expect(removeElement(one, "event-name").elements).toHaveLength(1);
  });
});

describe("reference image", () => {
  it("removing the image removes its rotation too, and a rotation needs an image", () => {
    const withImage = withReferenceRotation(withReferenceImage(defaultTemplate(), "file-1"), 90);
    expect(withImage.layout).toEqual({ referenceImageFileId: "file-1", referenceImageRotation: 90 });
    const removed = withoutReferenceImage(withImage);
    expect(removed.layout).toBeUndefined();
    expect(withReferenceRotation(removed, 180).layout).toBeUndefined();
  });

  it.each([
    [{ type: "image/png", size: 1_500_000 }, null],
    [{ type: "image/webp", size: 10 }, null],
    [{ type: "image/png", size: 1_500_001 }, "size"],
    [{ type: "image/svg+xml", size: 10 }, "type"],
    [{ type: "", size: 10 }, "type"],
  ])("a file %j is refused for %s", (file, refusal) => {
    expect(referenceImageRefusal(file)).toBe(refusal);
  });
});

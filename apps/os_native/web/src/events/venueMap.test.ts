import { describe, expect, it } from "vitest";

import { SeatMapConfig } from "../contract/shared";
import { CATALOGS, type MessageTree } from "../i18n/catalog";
import { DEFAULT_SEAT_MAP_CONFIG } from "./seatMap/geometry";
import { hasMapLayout, importNeedsConfirmation, INVALID_MAP_MESSAGE, readVenueMapFile, refusalKey } from "./venueMap";

const MAP_V1 = "Invalid layout.mapV1: expected venue map section v1 shape";
const GRID = "Invalid style.designerGridV1: expected designer grid v1 shape";

const seats = [
  { id: "a1", seatRow: "A", seatNumber: "1" },
  { id: "a2", seatRow: "A", seatNumber: "2" },
];
const mapV1 = { x: 10, y: 20, seats: [{ seatId: "a1", x: 0, y: 0, radius: 8 }, { seatId: "a2", x: 20, y: 0, radius: 8 }] };
const grid = { rows: 1, cols: 2, spacing: 20, radius: 8, rowLabelFrom: "A", numberingDirection: "ltr" };
const file = (over: Record<string, unknown> = {}, section: Record<string, unknown> = {}) =>
  JSON.stringify({ mapCanvas: { version: 1, width: 900, height: 600 }, sections: [{ title: "Parter", mapV1, style: { designerGridV1: grid }, seats, ...section }, { title: "Balkon", mapV1: { x: 0, y: 0, seats: [] }, seats: [] }], ...over });

describe("the venue map file", () => {
  it.each([
    ["text that is not JSON", "{mapCanvas:", INVALID_MAP_MESSAGE],
    ["an array", JSON.stringify([{ mapCanvas: { version: 1, width: 1, height: 1 }, sections: [] }]), INVALID_MAP_MESSAGE],
    ["a number", "42", INVALID_MAP_MESSAGE],
    ["a section without mapV1", file({}, { mapV1: undefined }), MAP_V1],
    ["a section whose mapV1 seats lack a radius", file({}, { mapV1: { x: 0, y: 0, seats: [{ seatId: "a1", x: 0, y: 0 }] } }), MAP_V1],
    ["a negative seat radius", file({}, { mapV1: { ...mapV1, seats: [{ seatId: "a1", x: 0, y: 0, radius: -1 }] } }), MAP_V1],
    ["rowLabelFrom \"01\"", file({}, { style: { designerGridV1: { ...grid, rowLabelFrom: "01" } } }), GRID],
    ["201 grid rows", file({}, { style: { designerGridV1: { ...grid, rows: 201 } } }), GRID],
    ["numbering from the top", file({}, { style: { designerGridV1: { ...grid, numberingDirection: "ttb" } } }), GRID],
    ["a canvas of width 0", file({ mapCanvas: { version: 1, width: 0, height: 600 } }), "Too small: expected number to be >=1"],
    ["a canvas of version 2", file({ mapCanvas: { version: 2, width: 900, height: 600 } }), "Invalid input: expected 1"],
    ["no canvas", file({ mapCanvas: undefined }), "Invalid input: expected object, received undefined"],
    ["an empty title", file({}, { title: "" }), "Too small: expected string to have >=1 characters"],
    ["an empty seat row", file({}, { seats: [{ id: "a1", seatRow: "", seatNumber: "1" }, seats[1]] }), "Too small: expected string to have >=1 characters"],
    ["a placed seat the section does not list", file({}, { seats: [seats[0]] }), INVALID_MAP_MESSAGE],
  ])("%s is refused", (_name, text, message) => {
    expect(readVenueMapFile(text, "loc-1")).toEqual({ ok: false, message });
  });

  it("a valid file is counted and carries the page's venue", () => {
    const read = readVenueMapFile(file(), "loc-1");
    expect(read).toMatchObject({ ok: true, sections: 2, seats: 2 });
    expect(read.ok && read.input.locationId).toBe("loc-1");
    expect(read.ok && read.input.sections[0]!.style).toEqual({ designerGridV1: grid });
  });

  it.each([
    [{ hasTickets: false, priceZoneCount: 0, seatPriceOverrideCount: 0, activeHoldCount: 0 }, false],
    [{ hasTickets: false, priceZoneCount: 2, seatPriceOverrideCount: 0, activeHoldCount: 0 }, true],
    [{ hasTickets: false, priceZoneCount: 0, seatPriceOverrideCount: 1, activeHoldCount: 0 }, true],
    [{ hasTickets: false, priceZoneCount: 0, seatPriceOverrideCount: 0, activeHoldCount: 3 }, true],
  ])("status %j asks first: %j", (status, asks) => {
    expect(importNeedsConfirmation(status)).toBe(asks);
  });
});

describe("a venue's seat map", () => {
  const section = (mapV1: unknown) => ({ sectionProps: { layout: mapV1 === undefined ? {} : { mapV1 } } });
  it.each([
    ["no sections", [], false],
    ["sections without a layout", [section(undefined), { sectionProps: null }], false],
    ["only an invalid layout", [section({ x: 0, seats: [] })], false],
    ["one valid layout beside an invalid one", [section({ x: "0", y: 0, seats: [] }), section({ x: 0, y: 0, seats: [] })], true],
  ])("%s: %j", (_name, sections, has) => {
    expect(hasMapLayout(sections as never)).toBe(has);
  });
});

describe("the refusals", () => {
  const events = (locale: "en" | "sr") => CATALOGS[locale]!.events as MessageTree;
  const text = (locale: "en" | "sr", key: string) => key.split(".").reduce<unknown>((node, part) => (node as MessageTree)[part], events(locale));
  it.each([INVALID_MAP_MESSAGE, MAP_V1, GRID])("%j is the English catalog's text and has a Serbian one", (message) => {
    const key = refusalKey(message)!;
    expect(text("en", key)).toBe(message);
    expect(text("sr", key)).not.toBe(message);
  });

  it("a seat map colour that is not #rrggbb is refused with the catalog's text", () => {
    const checked = SeatMapConfig.safeParse({ ...DEFAULT_SEAT_MAP_CONFIG, reserved: "#f00" });
    expect(checked.success).toBe(false);
    expect(checked.error?.issues[0]?.message).toBe(text("en", "map.invalidColour"));
    expect(SeatMapConfig.safeParse({ ...DEFAULT_SEAT_MAP_CONFIG, reserved: "#FFaa00" }).success).toBe(true);
  });
});

// The venue screens in the browser against the double: the map import asks first with the three
// counts of what it deletes when the venue has price zones, overrides or holds, and asks nothing
// when it has none; the venue page's seat map as a screenshot to look at.
import type { Page } from "@playwright/test";

import { fitView, zoomAt } from "../src/events/seatMap/geometry";
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

const mapFile = (title: string) =>
  JSON.stringify({
    mapCanvas: { version: 1, width: 500, height: 300 },
    sections: [
      {
        title,
        mapV1: { x: 40, y: 60, seats: [1, 2, 3].map((n) => ({ seatId: `r1-${n}`, x: n * 30, y: 0, radius: 10 })) },
        seats: [1, 2, 3].map((n) => ({ id: `r1-${n}`, seatRow: "1", seatNumber: String(n) })),
      },
    ],
  });

async function chooseMap(page: Page, locationId: string, text: string): Promise<void> {
  await page.goto(`/en/events/locations/${locationId}`);
  await page.getByRole("button", { name: "Edit" }).click();
  await page.getByLabel("Venue map file").setInputFiles({ name: "venue-map.json", mimeType: "application/json", buffer: Buffer.from(text) });
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", "test-events-token");
});

test("a venue with price zones and holds asks with the three counts before its map is replaced", async ({ page, saveScreenshot }) => {
  await chooseMap(page, "loc-letnja", "[]");
  const sheet = page.locator("[data-location-sheet]");
  await expect(sheet.getByText("Invalid JSON or it does not match the expected venue map shape.")).toBeVisible();
  await sheet.getByLabel("Venue map file").setInputFiles({ name: "letnja.json", mimeType: "application/json", buffer: Buffer.from(mapFile("Nova tribina")) });
  await expect(sheet.getByText("Selected: letnja.json")).toBeVisible();
  await expect(sheet.getByText("Ready to import: 1 section(s), 3 seat(s).")).toBeVisible();
  await sheet.getByRole("button", { name: "Save" }).click();
  const question = page.getByRole("alertdialog");
  await expect(question).toContainText(
    "Saving will replace all sections and seats and permanently delete 2 price zone(s), 1 seat price override(s), and 2 active seat hold(s) for this venue. Continue?",
  );
  await saveScreenshot("import-question");
  await question.getByRole("button", { name: "Cancel" }).click();
  await expect(question).toHaveCount(0);
  expect((await calls("events.updateEvLocation")).filter((c) => c.input?.id === "loc-letnja")).toEqual([]);
  await sheet.getByRole("button", { name: "Save" }).click();
  await question.getByRole("button", { name: "Continue" }).click();
  await expect(sheet).toHaveCount(0);
  await expect(page.getByText("1 sections · 3 seats")).toBeVisible();
  const imported = (await calls("events.importEvLocationVenueMap")).filter((c) => c.input?.locationId === "loc-letnja");
  expect(imported).toHaveLength(1);
  expect((imported[0]!.input!.sections as { title: string }[])[0]!.title).toBe("Nova tribina");
});

test("a venue without prices or holds is imported without a question", async ({ page }) => {
  await chooseMap(page, "loc-kamerna", mapFile("Kamerna nova"));
  const sheet = page.locator("[data-location-sheet]");
  await expect(sheet.getByText("Ready to import: 1 section(s), 3 seat(s).")).toBeVisible();
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(sheet).toHaveCount(0);
  expect(await page.getByRole("alertdialog").count()).toBe(0);
  expect((await calls("events.importEvLocationVenueMap")).filter((c) => c.input?.locationId === "loc-kamerna")).toHaveLength(1);
  expect((await calls("events.getEvLocationVenueMapStatus")).filter((c) => c.input?.locationId === "loc-kamerna")).toHaveLength(1);
});

test("the venue page draws the read-only seat map, and a venue without one says so", async ({ page, saveScreenshot }) => {
  await page.goto("/en/events/locations/loc-velika");
  await expect(page.getByText("3 sections · 160 seats")).toBeVisible();
  const map = page.locator("[data-venue-map]");
  await expect(map.locator("canvas")).toHaveCount(1);
  await expect(map.locator("[data-seat-map-status]")).toHaveText("Hover a seat for labelWheel: zoom · Drag to pan");
  await expect(page.getByRole("link", { name: "Design venue map" })).toHaveCount(0);
  const box = (await map.locator("canvas").boundingBox())!;
  expect(box.height).toBeGreaterThanOrEqual(320 - 40);
  await saveScreenshot("venue-map");

  await page.goto("/en/events/locations/loc-mala");
  await expect(page.getByText("No seat map yet. Open the map designer to build one, or import a JSON venue map via Edit.")).toBeVisible();
  await expect(page.locator("[data-venue-map]")).toHaveCount(0);
});

test("on the venue page hovering a seat names it, but the map does not move when dragged", async ({ page, saveScreenshot }) => {
  await page.goto("/en/events/locations/loc-velika");
  const area = page.locator("[data-venue-map] .seat-map-area");
  await expect(area.locator("canvas")).toHaveCount(1);
  const box = (await area.boundingBox())!;
  const view = fitView({ width: Math.floor(box.width), height: Math.floor(box.height) }, { width: 900, height: 520 });
  // Seat 1 of row A of the Parter, at (110, 240) on the canvas.
  const seat = { x: box.x + view.x + 110 * view.scale, y: box.y + view.y + 240 * view.scale };
  const status = page.locator("[data-seat-map-status] span").first();
  await page.mouse.move(seat.x, seat.y);
  await expect(status).toHaveText("A / 1");
  await expect(area.locator("canvas").locator("..")).toHaveCSS("cursor", "default");
  await page.mouse.down();
  await page.mouse.move(seat.x + 60, seat.y + 40, { steps: 5 });
  await page.mouse.up();
  await page.mouse.move(seat.x + 1, seat.y);
  await expect(status).toHaveText("A / 1");
  // The wheel zooms as the viewer's rules say (about the pointer, kept inside the viewport): seats are
  // found where those rules put them, and the page does not scroll.
  const viewport = { width: Math.floor(box.width), height: Math.floor(box.height) };
  let zoomed = view;
  for (let i = 0; i < 12; i += 1) {
    await page.mouse.wheel(0, -100);
    zoomed = zoomAt(zoomed, -100, { x: seat.x + 1 - box.x, y: seat.y - box.y }, viewport, { width: 900, height: 520 }) ?? zoomed;
  }
  const at = (x: number, y: number) => ({ x: box.x + zoomed.x + x * zoomed.scale, y: box.y + zoomed.y + y * zoomed.scale });
  await page.mouse.move(at(110, 240).x, at(110, 240).y);
  await expect(status).toHaveText("A / 1");
  await page.mouse.move(at(110 + 26, 240 + 26).x, at(110 + 26, 240 + 26).y);
  await expect(status).toHaveText("B / 2");
  await saveScreenshot("venue-map-zoomed");
  expect(await page.evaluate(() => window.scrollY)).toBe(0);
});

// The seat map benchmark page: a venue of 5,000 seats drawn in the browser, with the time of the first
// draw and of one zoom step written to the report (figures to read, not limits to pass).
import { expect, test } from "../test-bench/fixtures";

test("a venue of 5,000 seats is drawn and zoomed one step, and both times are reported", async ({ page, saveScreenshot }, testInfo) => {
  await page.goto("/en/test-bench/seatmap.html");
  await expect(page.getByTestId("seat-count")).toHaveText("5000 seats in 10 sections");
  const first = page.getByTestId("first-draw");
  const zoom = page.getByTestId("zoom-step");
  await expect(first).toHaveAttribute("data-ms", /^\d+\.\d$/, { timeout: 20_000 });
  await expect(zoom).toHaveAttribute("data-ms", /^\d+\.\d$/, { timeout: 20_000 });
  const figures = { firstDrawMs: Number(await first.getAttribute("data-ms")), zoomStepMs: Number(await zoom.getAttribute("data-ms")) };
  testInfo.annotations.push({ type: "seat-map-bench", description: JSON.stringify(figures) });
  console.log(`seat map bench: ${JSON.stringify(figures)}`);
  await saveScreenshot("5000-seats");
});

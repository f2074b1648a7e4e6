import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { expect, test } from "../test-bench/fixtures";
import { SCREENSHOT_DIR } from "../test-bench/paths";
import { decodeEscPos, toPng } from "../test-bench/receipt/decodeEscPos";

test("the test journal with a QR code is drawn, and printed as ESC/POS raster through the program", async ({ page, desktop }) => {
  await page.goto("/test-bench/receipt.html");
  await page.getByTestId("draw").click();
  const raster = page.getByTestId("raster");
  await expect(raster).toHaveAttribute("data-height", /\d+/);
  // Made in Debian's chromium with the bench page's faces pinned to Debian's DejaVu Sans Mono.
  await expect(raster).toHaveScreenshot("test-journal.png", { maxDiffPixels: 0 });

  await page.getByTestId("print").click();
  await expect(page.getByTestId("result")).toHaveText('{"ok":true}');
  expect(desktop.prints).toHaveLength(1);
  const job = desktop.prints[0]!;
  expect(job.req).toMatchObject({ targetMode: "systemQueue", printerName: "ci-raw" });
  expect(job.bytes.subarray(0, 2).toString("hex")).toBe("1b40");
  expect(job.bytes.subarray(-4).toString("hex")).toBe("1d564200");
  const decoded = decodeEscPos(job.bytes);
  expect(decoded).toMatchObject({ widthDots: 576, heightDots: Number(await raster.getAttribute("data-height")), feeds: 4, cut: true });
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  writeFileSync(join(SCREENSHOT_DIR, "receipt-print.png"), toPng(decoded));
});

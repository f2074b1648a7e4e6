import { expect, test } from "../test-bench/fixtures";

const BENCH = "/test-bench/bench.html";

test.beforeEach(async ({ page }) => {
  // The back end's health check; any answer counts as reachable.
  await page.route("**/healthcheck", (route) => route.fulfill({ status: 204 }));
});

test("the bench shows its messages in Serbian and, after the switch, in English", async ({ page, saveScreenshot, context }) => {
  await page.goto(`${BENCH}?tab=messages#plurals`);
  await expect(page.getByTestId("bench")).toHaveAttribute("data-ready", "yes");
  await expect(page.locator("html")).toHaveAttribute("lang", "sr");
  await expect(page.getByTestId("update-available")).toHaveText("Dostupna je verzija 0.5.34.");
  await expect(page.getByTestId("plurals").locator("li")).toHaveText(["0 stavki", "1 stavka", "2 stavke", "5 stavki", "21 stavka"]);
  await expect(page.getByTestId("rich").locator("a")).toHaveText("uputstvo za korisnike");
  await expect(page.getByTestId("version")).toHaveText("Verzija programa: 0.5.34");
  await saveScreenshot("sr");

  await page.getByTestId("switch-en").click();
  await page.waitForURL(/\/en\/test-bench\/bench\.html\?tab=messages#plurals$/);
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
  await expect(page.getByTestId("update-available")).toHaveText("Update 0.5.34 is available.");
  await expect(page.getByTestId("plurals").locator("li")).toHaveText(["no items", "1 item", "2 items", "5 items", "21 items"]);
  await expect(page.getByTestId("locale")).toHaveText("Current language: English (formatting as en)");
  const cookie = (await context.cookies()).find((c) => c.name === "locale");
  expect(cookie).toMatchObject({ value: "en", path: "/" });
  expect(cookie!.expires - Date.now() / 1000).toBeGreaterThan(31_536_000 - 60);
  await saveScreenshot("en");

  await page.getByTestId("switch-sr").click();
  await page.waitForURL(/\/test-bench\/bench\.html\?tab=messages#plurals$/);
  expect(new URL(page.url()).pathname).toBe(BENCH);
  await expect(page.getByTestId("update-available")).toHaveText("Dostupna je verzija 0.5.34.");
});

test("warn and error lines reach the desktop log at levels 4 and 5, without the secret", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/^\[bench\] error line from the bench page/);
  await page.goto(BENCH);
  await expect(page.getByTestId("bench")).toHaveAttribute("data-ready", "yes");
  await page.getByTestId("log-warn").click();
  await page.getByTestId("log-error").click();
  await expect(page.getByTestId("log-count")).toHaveText("Upisanih redova: 2");
  const benchLines = () => desktop.logs.filter((l) => l.message.startsWith("[bench]")).map((l) => [l.level, l.message]);
  await expect.poll(benchLines).toEqual([
    [4, '[bench] warn line from the bench page — {"screen":"bench","headers":{}}'],
    [5, '[bench] error line from the bench page — {"screen":"bench","headers":{}}'],
  ]);
  expect(desktop.logs.some((l) => l.message.startsWith("[start] bench page against http://127.0.0.1:4174/api"))).toBe(true);
  expect(JSON.stringify(desktop.logs)).not.toContain("bench-secret");
});

test("a command outside the permission files gets the host's refusal text", async ({ page, desktop, saveScreenshot }) => {
  await page.goto(BENCH);
  await page.getByTestId("call-outside").click();
  await expect(page.getByTestId("refused")).toHaveText("Program je odbio: Command plugin:window|set_title not allowed by ACL");
  expect(desktop.calls.map((c) => c.command)).toContain("plugin:window|set_title");
  await saveScreenshot("refused");

  // Admitted, but the program has no handler for it.
  const answer = await page.evaluate(() =>
    (window as unknown as { __TORVIK__: { invoke(c: string): Promise<unknown> } }).__TORVIK__
      .invoke("plugin:webview|internal_toggle_devtools")
      .then(
        () => "answered",
        (e: unknown) => String(e),
      ),
  );
  expect(answer).toBe("Command plugin:webview|internal_toggle_devtools not found");
});

test("card events from the program reach the page's subscribers", async ({ page, desktop }) => {
  await page.goto(BENCH);
  await expect(page.getByTestId("card")).toHaveText("Još nije stigao nijedan događaj kartice.");
  // One listener: an ended subscription leaves none behind.
  await expect.poll(() => desktop.listeners.filter((l) => l.event === "taxcore-lpfr:card-status").length).toBe(1);
  await desktop.emitCardStatus({ cardPresent: false, readerPresent: false });
  await expect(page.getByTestId("card").locator("p")).toHaveText(["Kartica nije u čitaču.", "Nijedan čitač kartica nije povezan."]);
  await desktop.emitCardStatus({ cardPresent: true, readerPresent: true, readerName: "vpcd 0", reconnected: true });
  await expect(page.getByTestId("card").locator("p")).toHaveText(["Kartica je u čitaču.", "Kartica je vraćena i ponovo otključana."]);
});

test("the server comes back after two probe successes 3 s apart, on the page's clock", async ({ page, desktop, consoleGuard }) => {
  // A server that answers 500 on its health check is there all the same.
  let probes = 0;
  await page.route("**/healthcheck", (route) => {
    probes += 1;
    return route.fulfill({ status: 500, body: "" });
  });
  consoleGuard.allow(/status of 500/);
  await page.clock.install();
  await page.goto(BENCH);
  await expect(page.getByTestId("bench")).toHaveAttribute("data-ready", "yes");
  await page.getByTestId("mark-unreachable").click();
  await expect(page.getByTestId("connectivity")).toHaveText("Server nije dostupan; interfejs radi sa lokalnim podacima.");

  const before = probes;
  await page.clock.runFor(15_000);
  await expect(page.getByTestId("connectivity")).toHaveText("Server nije dostupan; interfejs radi sa lokalnim podacima.");
  // The second probe is timed from the first one's answer: the clock moves on only once that answer
  // is in, or its 3 s would never pass on the page's clock.
  await expect.poll(() => probes).toBe(before + 1);
  await page.waitForLoadState("networkidle");
  await page.clock.runFor(3_000);
  await expect(page.getByTestId("connectivity")).toHaveText("Server je dostupan.");
  expect(probes).toBe(before + 2);
  await expect
    .poll(() => desktop.logs.filter((l) => l.message.startsWith("[connectivity]")).map((l) => [l.level, l.message]))
    .toEqual([
      [3, "[connectivity] server UNREACHABLE — local-first consumers skip network attempts"],
      [3, "[connectivity] server REACHABLE again — resuming online-first behavior"],
    ]);
});

test("a credential store that refuses every call keeps the secrets in the page", async ({ page, desktop }) => {
  desktop.refuseSecureStorage = true;
  await page.goto(BENCH);
  await expect(page.getByTestId("secure-storage")).toHaveText(
    "Čuvanje tajni: samo ova stranica (skladište akreditiva nije dostupno)",
  );
  expect(desktop.calls.filter((c) => c.command === "secure_storage_get").map((c) => c.args)).toEqual([
    { key: "torvik.secure-storage.probe" },
  ]);
});

test.describe("in a plain browser", () => {
  test.use({ inDesktop: false });

  test("no probe is registered, so the monitor stays reachable and no IPC call is made", async ({ page, desktop, saveScreenshot }) => {
    await page.goto(BENCH);
    await expect(page.getByTestId("host")).toHaveText("Stranica radi u običnom pregledaču.");
    await expect(page.getByTestId("secure-storage")).toHaveText("Čuvanje tajni: lokalno skladište ovog pregledača");
    await page.getByTestId("mark-unreachable").click();
    await expect(page.getByTestId("connectivity")).toHaveText("Server je dostupan.");
    expect(desktop.calls).toEqual([]);
    await saveScreenshot("browser");
  });
});

test("an unexpected console error fails its test (marked to fail, so it counts as passed)", async ({ page, consoleGuard }) => {
  // The guard fails this test when it ends; the test is marked as one that must fail.
  test.fail();
  await page.goto(BENCH);
  await page.evaluate(() => console.error("an error nobody expected"));
  await expect.poll(() => consoleGuard.unexpected()).toEqual(["an error nobody expected"]);
});

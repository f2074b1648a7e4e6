import { expect, test } from "../test-bench/fixtures";

const PAGE = "/test-bench/contract.html";

test("a procedure called from the page's origin reaches the double's with credentials and a bearer", async ({ page, saveScreenshot }) => {
  const sent: Record<string, string>[] = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/bench/echo")) {
      sent.push(r.headers());
    }
  });
  await page.goto(PAGE);
  await page.getByTestId("text").fill("dobar dan");
  await page.getByTestId("call").click();
  await expect(page.getByTestId("outcome")).toHaveText("Odgovor: dobar dan");
  // Readable only because the double exposes the header to this origin.
  await expect(page.getByTestId("renewed-token")).toHaveText("Zaglavlje obnovljenog tokena: renewed-dobar dan");
  expect(sent[0]).toMatchObject({ authorization: "Bearer test-owner-token", "x-app-locale": "sr" });
  await saveScreenshot("answer");
});

test("a read with no answer in 20 s ends with the transport error, on the page's clock", async ({ page, saveScreenshot }) => {
  const lines: string[] = [];
  page.on("console", (m) => lines.push(m.text()));
  await page.clock.install();
  await page.goto(PAGE);
  await page.getByTestId("delay").fill("25000");
  await page.getByTestId("call").click();
  await expect(page.getByTestId("outcome")).toHaveText("Čeka se odgovor…");
  await page.clock.runFor(19_000);
  await expect(page.getByTestId("outcome")).toHaveText("Čeka se odgovor…");
  await page.clock.runFor(1_000);
  await expect(page.getByTestId("outcome")).toHaveText("Poziv nije uspeo: Failed to fetch: no response from the server within 20 s");
  expect(lines).toContain("[connectivity] read request timed out after 20000 ms — treating the server as unreachable");
  await saveScreenshot("timeout");
});

test("the page reads the seeded organisation through organizations.getCurrent", async ({ page, saveScreenshot }) => {
  const sent: Record<string, string>[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/organizations/current")) {
      sent.push(r.headers());
    }
  });
  await page.goto(PAGE);
  await page.getByTestId("load-organisation").click();
  await expect(page.getByTestId("organisation")).toHaveText("Organizacija: Test d.o.o.");
  expect(sent[0]).toMatchObject({ authorization: "Bearer test-owner-token", "x-app-locale": "sr" });
  await saveScreenshot("organisation");
});

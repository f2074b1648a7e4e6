import { expect, test } from "../test-bench/esdc/fixture";

test("the page reaches the fake E-SDC through the program's SDC proxy", async ({ page, desktop, esdc }) => {
  await page.goto("/test-bench/contract.html");
  const answers = await page.evaluate(async (endpoint) => {
    const host = (window as unknown as { __TORVIK__: { invoke(c: string, a?: unknown): Promise<unknown> } }).__TORVIK__;
    await host.invoke("sdc_configure", { endpoint });
    const wrong = await host.invoke("sdc_request", { args: { method: "POST", path: "api/v3/pin", body: "0000" } });
    const right = await host.invoke("sdc_request", { args: { method: "POST", path: "api/v3/pin", body: "1234" } });
    const status = await host.invoke("sdc_request", { args: { method: "GET", path: "api/v3/status" } });
    return { wrong, right, status };
  }, esdc.origin);
  expect(answers.wrong).toMatchObject({ status: 423, ok: false, body: "2100" });
  expect(answers.right).toMatchObject({ status: 200, ok: true, body: "0100" });
  expect(answers.status).toMatchObject({ status: 200, body: { cardConnected: true, isPinRequired: false } });
  expect(esdc.device.log.map((r) => [r.method, r.path, r.status])).toEqual([
    ["POST", "/api/v3/pin", 423],
    ["POST", "/api/v3/pin", 200],
    ["GET", "/api/v3/status", 200],
  ]);
  expect(desktop.sdc).toHaveLength(3);
});

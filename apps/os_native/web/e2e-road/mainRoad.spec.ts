// The main road on the real fiscal processor: the demo user signs in, opens a new fiscal receipt,
// enters the PIN the processor asks for, adds a product with one of the processor's tax labels, pays
// cash and fiscalizes. The fake desktop program's SDC proxy forwards to torvik-lpfr-host on 127.0.0.1:8989
// (through a recorder that keeps what the processor got), which signs on the card simulator behind
// pcscd; the back-end double gets one commit, and the receipt is printed as ESC/POS raster.
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { expect, test } from "../test-bench/fixtures";
import { forwardOverHttp } from "../test-bench/fakeDesktop";
import { SEEDS } from "../test-bench/double/seeds";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";
import { decodeEscPos, toPng } from "../test-bench/receipt/decodeEscPos";

const PROCESSOR = "http://127.0.0.1:8989";

interface Exchange {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  status: number;
  answer: string;
}

// A loopback hop in front of the processor that keeps each request's headers and the answer.
async function recorder(): Promise<{ origin: string; log: Exchange[]; close: () => Promise<void> }> {
  const log: Exchange[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries(req.headers)) {
        if (typeof v === "string" && !["host", "connection", "content-length"].includes(k)) {
          headers[k] = v;
        }
      }
      const body = Buffer.concat(chunks);
      void fetch(`${PROCESSOR}${req.url ?? "/"}`, { method: req.method ?? "GET", headers, ...(body.length > 0 ? { body } : {}) })
        .then(async (r) => {
          const answer = await r.text();
          log.push({ method: req.method ?? "", path: req.url ?? "", headers: req.headers, status: r.status, answer });
          res.writeHead(r.status, { "content-type": r.headers.get("content-type") ?? "application/json" }).end(answer);
        })
        .catch((e: Error) => res.writeHead(502).end(e.message));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { origin, log, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  return (await (await fetch(`${origins.double}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown> }[];
}

test("the demo user fiscalizes a cash receipt on the simulated card through the real fiscal processor, and it prints", async ({ page, context, desktop, consoleGuard, saveScreenshot }) => {
  // The page's own look at this machine's processor comes from the bench's origin, which the
  // processor admits only once it is in its allowed origins (the desktop program's origin is).
  consoleGuard.allow(/127\.0\.0\.1:8989\/api\/v3\/status' from origin '[^']*' has been blocked by CORS policy|Failed to load resource: net::ERR_FAILED/);
  const hop = await recorder();
  const endpoints: string[] = [];
  desktop.sdcForward = (endpoint, args) => {
    endpoints.push(endpoint);
    return forwardOverHttp(hop.origin, args);
  };
  await context.addInitScript(() => localStorage.setItem("pos.fiscalReceiptPrinter.v1", JSON.stringify({ printerName: "ci-raw", widthDots: 576 })));
  const signIn = SEEDS.demo!.signIn!;

  await page.goto("/login");
  await page.getByLabel("Imejl").fill(signIn.email);
  await page.getByLabel("Lozinka", { exact: true }).fill(signIn.password);
  await saveScreenshot("sign-in");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page.getByText("Uspešno ste se prijavili.")).toBeVisible();

  // The till reads its device's status and reports it to the back end, whose answer the form reads.
  await expect.poll(async () => (await calls("pos.ingestSdcStatus")).length, { timeout: 20_000 }).toBeGreaterThan(0);
  await page.goto("/pos/invoices");
  await page.locator("[data-new-fiscal-receipt]").click();
  // A processor just started asks for the card's PIN before anything is signed.
  const pin = page.getByRole("dialog");
  await expect(pin).toContainText("Unesite PIN SDC-a");
  await saveScreenshot("pin");
  await pin.getByLabel("PIN kod").fill("1234");
  await pin.getByRole("button", { name: "Potvrdi PIN" }).click();
  await expect(pin).toBeHidden();
  expect(hop.log.filter((x) => x.path === "/api/v3/pin").map((x) => [x.status, x.answer])).toEqual([[200, '"0100"']]);

  const form = page.locator("[data-fiscal-form]");
  await form.getByRole("searchbox", { name: "Pronađite proizvod po nazivu ili šifri" }).fill("Kafa");
  await page.getByRole("option", { name: /Kafa domaća/ }).click();
  await expect(form.locator("[data-line-total]")).toHaveText("180.00");
  await expect(form.getByRole("combobox", { name: "Poreska oznaka" })).toHaveValue("A");
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "Sve" }).click();
  await saveScreenshot("form");
  const commitsBefore = (await calls("pos.commitFiscalization")).length;
  await form.getByRole("button", { name: "Fiskalizuj" }).click();
  await expect(page.getByText("Račun je fiskalizovan.")).toBeVisible();
  await saveScreenshot("fiscalized");

  // The processor got one sale with a RequestId it accepts and the Serbian Cyrillic journal asked for.
  expect(new Set(endpoints)).toEqual(new Set([`${PROCESSOR}/`]));
  const signed = hop.log.filter((x) => x.method === "POST" && x.path === "/api/v3/invoices");
  expect(signed).toHaveLength(1);
  const sale = signed[0]!;
  expect(sale.status).toBe(200);
  expect(sale.headers.requestid).toMatch(/^.{1,32}$/);
  expect(sale.headers["accept-language"]).toBe("sr-Cyrl-RS");
  const answer = JSON.parse(sale.answer) as { invoiceNumber: string; journal: string; verificationQRCode: string; totalAmount: number };
  expect(answer.invoiceNumber).toMatch(/^TVKSIM01-/);
  expect(answer.totalAmount).toBe(180);
  expect(answer.journal).toMatch(/[\u0400-\u04FF]/);

  const commits = (await calls("pos.commitFiscalization")).slice(commitsBefore);
  expect(commits).toHaveLength(1);
  expect((commits[0]!.input.response as { invoiceNumber: string }).invoiceNumber).toBe(answer.invoiceNumber);

  await expect.poll(() => desktop.prints.length).toBe(1);
  const job = desktop.prints[0]!;
  expect(job.bytes.subarray(0, 2).toString("hex")).toBe("1b40");
  expect(job.bytes.subarray(-4).toString("hex")).toBe("1d564200");
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  writeFileSync(join(SCREENSHOT_DIR, "mainRoad-receipt.png"), toPng(decodeEscPos(job.bytes)));
  // The job's bytes, which the road stage prints once more through the run command's receipt printer.
  writeFileSync(join(SCREENSHOT_DIR, "mainRoad-receipt.bin"), job.bytes);

  // The same journal and code as the processor signed them, printed by the receipt bench page: the
  // very bytes the form printed.
  const bench = await context.newPage();
  await bench.addInitScript((receipt) => {
    (window as unknown as { __torvikReceipt: unknown }).__torvikReceipt = receipt;
  }, { fiscalJournal: answer.journal, fiscalQrCode: answer.verificationQRCode });
  await bench.goto("/test-bench/receipt.html");
  await bench.getByTestId("print").click();
  await expect(bench.getByTestId("result")).toHaveText('{"ok":true}');
  expect(desktop.prints).toHaveLength(2);
  expect(desktop.prints[1]!.bytes.equals(job.bytes)).toBe(true);
  await hop.close();
});

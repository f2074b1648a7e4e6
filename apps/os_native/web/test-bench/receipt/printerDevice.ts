// vite-node test-bench/receipt/printerDevice.ts -- --out DIR [--port N]
// The run command's receipt printer: the device behind a raw CUPS queue (socket://127.0.0.1:N). Each
// connection is one job, saved as DIR/receipt-NNN.bin and, when it is ESC/POS raster, drawn as
// DIR/receipt-NNN.png. Prints "listening on 127.0.0.1:PORT" once bound and a line per job; ends on
// SIGINT or SIGTERM.
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { join, resolve } from "node:path";

import { decodeEscPos, toPng } from "./decodeEscPos";

function option(args: readonly string[], name: string): string | undefined {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : undefined;
}

function fail(message: string): never {
  console.error(`printer: ${message}`);
  process.exit(2);
}

const args = process.argv.slice(2);
const outText = option(args, "out") ?? fail("--out DIR is required");
const out = resolve(outText);
const port = Number(option(args, "port") ?? "0");
if (!Number.isInteger(port) || port < 0 || port > 65_535) {
  fail("--port takes a port number");
}
mkdirSync(out, { recursive: true });
// Numbers go on from the jobs a former run left, so none is overwritten.
let last = Math.max(0, ...readdirSync(out).map((f) => Number(/^receipt-(\d+)\.bin$/.exec(f)?.[1] ?? 0)));

const server = createServer((socket) => {
  const chunks: Buffer[] = [];
  socket.on("data", (c: Buffer) => chunks.push(c));
  socket.on("error", (e) => console.error(`printer: a job's connection failed: ${e.message}`));
  socket.on("end", () => {
    socket.end();
    const bytes = Buffer.concat(chunks);
    if (bytes.length === 0) {
      return;
    }
    last += 1;
    const name = `receipt-${String(last).padStart(3, "0")}`;
    writeFileSync(join(out, `${name}.bin`), bytes);
    try {
      const job = decodeEscPos(bytes);
      writeFileSync(join(out, `${name}.png`), toPng(job));
      console.log(`printer: ${name}.png, ${job.widthDots} × ${job.heightDots} dots${job.cut ? ", cut" : ""}`);
    } catch (error) {
      console.log(`printer: ${name}.bin, ${bytes.length} bytes that are not ESC/POS raster (${(error as Error).message})`);
    }
  });
});

server.listen(port, "127.0.0.1", () => {
  console.log(`listening on 127.0.0.1:${(server.address() as AddressInfo).port}`);
});
server.on("error", (e) => fail(e.message));
for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => server.close(() => process.exit(0)));
}

// The double as a program: npm run double, as the run command starts it.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

import { describe, expect, it } from "vitest";

import { WEB_DIR } from "../paths";

describe("npm run double", () => {
  it("serves the demo seed on loopback, answers /healthcheck and stops on SIGTERM", async () => {
    const child = spawn("npm", ["run", "--silent", "double", "--", "--port", "0", "--seed", "demo"], {
      cwd: WEB_DIR,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
    try {
      const lines = createInterface({ input: child.stdout });
      const origin = await new Promise<string>((resolve, reject) => {
        lines.once("line", resolve);
        child.once("exit", () => reject(new Error("the double ended before printing its origin")));
      });
      expect(origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      const health = await fetch(`${origin}/healthcheck`);
      expect(health.status).toBe(200);
      child.kill("SIGTERM");
      expect(await exited).toBe(0);
      await expect(fetch(`${origin}/healthcheck`)).rejects.toThrow();
    } finally {
      child.kill("SIGKILL");
    }
  }, 30_000);

  it("refuses an address other than loopback", async () => {
    const child = spawn("npm", ["run", "--silent", "double", "--", "--host", "0.0.0.0", "--seed", "test"], {
      cwd: WEB_DIR,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let errors = "";
    child.stderr.on("data", (chunk: Buffer) => (errors += chunk.toString()));
    const code = await new Promise<number | null>((resolve) => child.once("exit", (c) => resolve(c)));
    expect(code).toBe(2);
    expect(errors).toContain("double: the double binds loopback only, not 0.0.0.0");
  }, 30_000);
});

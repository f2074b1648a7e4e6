import { describe, expect, it } from "vitest";

import type { SdcRequestArgs, SdcResponse } from "../../bridge/commands";
import { fiscalizeSale, type SaleFiscalDeps } from "./saleFiscal";

const PREPARED = { prepared: true, endpoint: "http://127.0.0.1:8989", path: "/api/v3/invoices", body: { items: [] }, logId: "log1234567890abcdef1234567890abcdef", logIds: ["log1", "log2"] };

function deps(prepared: Awaited<ReturnType<SaleFiscalDeps["prepare"]>>, opts: { transport?: boolean; reply?: SdcResponse | Error; commit?: { success: boolean; errorMessage?: string }; saved?: string | null } = {}) {
  const steps: string[] = [];
  const requests: SdcRequestArgs[] = [];
  const commits: unknown[] = [];
  const d: SaleFiscalDeps = {
    prepare: async (input) => {
      steps.push(`prepare ${input.id} ${input.batchTicketIds.join(",")}`);
      return prepared;
    },
    commit: async (input) => {
      commits.push(input);
      steps.push("commit");
      return opts.commit ?? { success: true };
    },
    transport:
      opts.transport === false
        ? () => null
        : () => ({
            configure: async (endpoint: string) => void steps.push(`configure ${endpoint}`),
            request: async (args: SdcRequestArgs) => {
              requests.push(args);
              steps.push(`device ${args.path}`);
              if (opts.reply instanceof Error) throw opts.reply;
              return opts.reply ?? { status: 200, ok: true, body: { invoiceNumber: "AB-1" }, text: "" };
            },
          }),
    savedEndpoint: async () => (opts.saved === undefined ? null : opts.saved),
    locale: () => "en",
  };
  return { d, steps, requests, commits };
}

describe("the sale's fiscal receipt", () => {
  it("prepares all tickets on one receipt, posts it to the device and commits the answer", async () => {
    const { d, steps, requests, commits } = deps(PREPARED);
    expect(await fiscalizeSale(["tk1", "tk2"], d)).toBeNull();
    expect(steps).toEqual(["prepare tk1 tk1,tk2", "configure http://127.0.0.1:8989", "device api/v3/invoices", "commit"]);
    expect(requests[0]!.method).toBe("POST");
    expect(commits[0]).toMatchObject({ id: "tk1", logId: PREPARED.logId, logIds: ["log1", "log2"], response: { status: 200, ok: true } });
  });

  it.each(["not-configured", "server-side", "gratis", "zero-total", "duplicate"])("a receipt not prepared (%s) ends silently", async (reason) => {
    const { d, steps } = deps({ prepared: false, reason });
    expect(await fiscalizeSale(["tk1"], d)).toBeNull();
    expect(steps).toEqual(["prepare tk1 tk1"]);
  });

  it("does nothing without the desktop's device transport", async () => {
    const { d, steps } = deps(PREPARED, { transport: false });
    expect(await fiscalizeSale(["tk1"], d)).toBeNull();
    expect(steps).toEqual([]);
  });

  it("refuses an endpoint that is neither local nor the saved one, sending nothing", async () => {
    const { d, steps } = deps({ ...PREPARED, endpoint: "https://elsewhere.example" }, { saved: "http://10.0.0.5:8989" });
    expect(await fiscalizeSale(["tk1"], d)).toMatch(/https:\/\/elsewhere\.example/);
    expect(steps).toEqual(["prepare tk1 tk1"]);
  });

  it.each([
    { name: "a commit without success gives its message", reply: undefined, commit: { success: false, errorMessage: "Receipt refused" }, want: "Receipt refused" },
    { name: "an unreachable device commits the error", reply: new Error("connection refused"), commit: { success: false, errorMessage: "connection refused" }, want: "connection refused" },
  ])("$name", async ({ reply, commit, want }) => {
    const { d, commits } = deps(PREPARED, { ...(reply ? { reply } : {}), commit });
    expect(await fiscalizeSale(["tk1"], d)).toBe(want);
    if (reply) expect(commits[0]).toMatchObject({ error: { message: "connection refused" } });
  });
});

import { describe, expect, it } from "vitest";

import { check, FAIL_COLOUR, markerColour, PASS_COLOUR, resultLine, runSteps, summaryLine, type StepResult } from "./runner";

describe("runSteps", () => {
  it("runs the steps one after another, goes on after a failure and reports each result at once", async () => {
    const order: string[] = [];
    const reported: string[] = [];
    const results = await runSteps(
      [
        { name: "a", run: async () => { order.push("a"); await new Promise((r) => setTimeout(r, 5)); order.push("a done"); return "one"; } },
        { name: "b", run: async () => { order.push("b"); check(false, "b broke"); return "never"; } },
        { name: "c", run: async () => { order.push("c"); throw "plain text"; } },
        { name: "d", run: async () => { order.push("d"); return ""; } },
      ],
      (r) => reported.push(resultLine(r)),
    );
    expect(order).toEqual(["a", "a done", "b", "c", "d"]);
    expect(reported).toEqual(["PASS a one", "FAIL b b broke", "FAIL c plain text", "PASS d"]);
    expect(results.map((r) => r.passed)).toEqual([true, false, false, true]);
  });

  it("a step that never ends fails with its time bound and the next one still runs", async () => {
    const reported: string[] = [];
    await runSteps(
      [
        { name: "stuck", timeoutMs: 20, run: () => new Promise<string>(() => undefined) },
        { name: "next", run: async () => "ran" },
      ],
      (r) => reported.push(resultLine(r)),
    );
    expect(reported).toEqual(["FAIL stuck timed out after 20 ms", "PASS next ran"]);
  });
});

describe("result lines and the marker", () => {
  it("keeps every result on one line, whatever the detail holds", () => {
    expect(resultLine({ name: "x", passed: false, detail: "first\n[2025-01-01][00:00:00][ERROR][lpfr] forged\r\n" })).toBe(
      "FAIL x first [2025-01-01][00:00:00][ERROR][lpfr] forged",
    );
  });

  const r = (passed: boolean): StepResult => ({ name: "s", passed, detail: "" });
  it.each([
    { results: [r(true), r(true)], colour: PASS_COLOUR, summary: "done: 2 passed, 0 failed" },
    { results: [r(true), r(false)], colour: FAIL_COLOUR, summary: "done: 1 passed, 1 failed" },
    { results: [], colour: FAIL_COLOUR, summary: "done: 0 passed, 0 failed" },
  ])("$summary paints $colour", ({ results, colour, summary }) => {
    expect(markerColour(results)).toBe(colour);
    expect(summaryLine(results)).toBe(summary);
  });

  it("the pass colour is the one the end-to-end test looks for", () => {
    expect(PASS_COLOUR).toBe("#1E8C3A");
  });
});

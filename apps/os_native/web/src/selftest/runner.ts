// The self-test page's bookkeeping: steps run one after another, each ends in one result line, and
// the page ends in one colour that a screenshot can check.

export interface StepResult {
  name: string;
  passed: boolean;
  detail: string;
}

// A step answers its detail text, or throws: the thrown failure's text becomes the detail.
export interface Step {
  name: string;
  run: () => Promise<string>;
  timeoutMs?: number;
}

export const PASS_COLOUR = "#1E8C3A";
export const FAIL_COLOUR = "#B3261E";
export const DEFAULT_STEP_TIMEOUT_MS = 30_000;

// One line per result: results go into log files, so no detail may start a line of its own.
export function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

export function resultLine(result: StepResult): string {
  const detail = oneLine(result.detail);
  return `${result.passed ? "PASS" : "FAIL"} ${result.name}${detail === "" ? "" : ` ${detail}`}`;
}

export function summaryLine(results: readonly StepResult[]): string {
  const passed = results.filter((r) => r.passed).length;
  return `done: ${passed} passed, ${results.length - passed} failed`;
}

// The whole-window marker: the pass colour only when there was at least one step and none failed.
export function markerColour(results: readonly StepResult[]): string {
  return results.length > 0 && results.every((r) => r.passed) ? PASS_COLOUR : FAIL_COLOUR;
}

export class CheckFailed extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CheckFailed";
  }
}

export function check(condition: boolean, failure: string): asserts condition {
  if (!condition) {
    throw new CheckFailed(failure);
  }
}

function failureDetail(failure: unknown): string {
  if (failure instanceof Error) {
    return failure.message;
  }
  return typeof failure === "string" ? failure : String(failure);
}

async function bounded(step: Step): Promise<string> {
  const limit = step.timeoutMs ?? DEFAULT_STEP_TIMEOUT_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${limit} ms`)), limit);
  });
  try {
    return await Promise.race([step.run(), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs every step in order, also after a failure (each later step reports for itself), and hands
// each result to `report` as soon as it is known.
export async function runSteps(steps: readonly Step[], report: (result: StepResult) => void): Promise<StepResult[]> {
  const results: StepResult[] = [];
  for (const step of steps) {
    let result: StepResult;
    try {
      result = { name: step.name, passed: true, detail: await bounded(step) };
    } catch (failure) {
      result = { name: step.name, passed: false, detail: failureDetail(failure) };
    }
    results.push(result);
    report(result);
  }
  return results;
}

// The self-test page of the test build: runs the steps inside the real window, writes each result
// into the page and through the log forwarder, and paints the window in the marker colour.
import { installLogForwarder, log } from "../bridge";
import { markerColour, resultLine, runSteps, summaryLine, type StepResult } from "./runner";
import { selfTestSteps, type SelfTestState } from "./steps";

const TAG = "selftest";

function show(line: string): void {
  const list = document.getElementById("results");
  if (list) {
    list.textContent += `${line}\n`;
  }
}

async function start(): Promise<void> {
  document.body.dataset.state = "running";
  // Results reach the program's log only once the forwarder is set.
  let forwarding = "";
  try {
    await installLogForwarder();
  } catch (error) {
    forwarding = String(error);
  }
  const state: SelfTestState = { cardEvents: [] };
  const note = (text: string): void => {
    show(text);
    log("info", TAG, text);
  };
  const report = (result: StepResult): void => {
    const line = resultLine(result);
    show(line);
    log(result.passed ? "info" : "error", TAG, line);
  };
  const forwarderResult: StepResult = {
    name: "log-forwarder",
    passed: forwarding === "",
    detail: forwarding === "" ? "installed" : forwarding,
  };
  report(forwarderResult);
  const results = [forwarderResult, ...(await runSteps(selfTestSteps(state, { note }), report))];
  state.stopListening?.();
  const summary = summaryLine(results);
  show(summary);
  log(results.every((r) => r.passed) ? "info" : "error", TAG, summary);
  document.body.style.background = markerColour(results);
  document.body.dataset.state = results.every((r) => r.passed) ? "passed" : "failed";
}

void start();

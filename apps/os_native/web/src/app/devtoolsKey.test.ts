import { describe, expect, it, vi } from "vitest";

import { devtoolsKeyHandler } from "./devtoolsKey";

function key(init: { key: string; ctrlKey?: boolean; shiftKey?: boolean }) {
  let prevented = false;
  const event = { ctrlKey: false, shiftKey: false, ...init, preventDefault: () => void (prevented = true) } as unknown as KeyboardEvent;
  return { event, prevented: () => prevented };
}

describe("the developer-tools key", () => {
  it.each([
    ["F12 in a plain browser", { key: "F12" }, false, false, true, 0],
    ["F12 in the desktop program", { key: "F12" }, true, false, true, 1],
    ["Ctrl+Shift+I in the desktop program", { key: "I", ctrlKey: true, shiftKey: true }, true, false, true, 1],
    ["F12 under the lock or door mode", { key: "F12" }, true, true, true, 0],
    ["another key", { key: "I", ctrlKey: true }, true, false, false, 0],
  ])("%s", async (_name, init, desktop, locked, prevented, calls) => {
    const toggle = vi.fn(async () => {});
    const k = key(init);
    devtoolsKeyHandler({ desktop: () => desktop, locked: () => locked, toggle })(k.event);
    expect(k.prevented()).toBe(prevented);
    expect(toggle).toHaveBeenCalledTimes(calls);
  });

  it("a refused toggle is written to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    devtoolsKeyHandler({ desktop: () => true, locked: () => false, toggle: async () => Promise.reject(new Error("Command plugin:webview|internal_toggle_devtools not found")) })(key({ key: "F12" }).event);
    await new Promise((r) => setTimeout(r, 0));
    expect(error).toHaveBeenCalledWith("Failed to toggle devtools:", expect.any(Error));
    error.mockRestore();
  });
});

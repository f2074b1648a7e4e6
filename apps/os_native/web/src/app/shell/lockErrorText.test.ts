import { describe, expect, it, vi } from "vitest";

import en from "../../i18n/messages/en/desktop.json";
import { AppLockError } from "../../session/appLock";

vi.mock("../locks", () => ({ appLock: {} }));
const { lockErrorText } = await import("./LockScreen");

const t = (key: string, values: Record<string, string> = {}) => {
  const text = key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], en) as string;
  return text.replace(/\{(\w+)\}/g, (_m, name: string) => values[name] ?? "");
};

describe("the lock screen's line", () => {
  it.each([
    [new AppLockError("Too many attempts — locked out", "locked_out", 20_000), "Too many attempts. Try again in 20s."],
    [new AppLockError("Incorrect PIN", "wrong_pin", 30_000), "Incorrect PIN — locked out for 30s."],
    [new AppLockError("Incorrect PIN", "wrong_pin", 60_000), "Incorrect PIN — locked out for 1 min."],
    [new AppLockError("Incorrect PIN", "wrong_pin"), "Incorrect PIN."],
    [new AppLockError("App lock is not configured", "not_configured"), "App lock is not configured."],
    [new Error("storage gone"), "storage gone"],
    ["odd", "Unlock failed."],
  ])("%s", (error, line) => {
    expect(lockErrorText(error, t)).toBe(line);
  });
});

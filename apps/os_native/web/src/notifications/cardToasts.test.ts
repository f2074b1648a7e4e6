import { describe, expect, it } from "vitest";

import { cardToast } from "./cardToasts";

describe("card toasts", () => {
  it.each([
    [{ cardPresent: true, reconnected: true }, "success", "fiscalization.cardReconnected", false],
    [{ cardPresent: true, reconnected: false }, "info", "fiscalization.cardInserted", false],
    [{ cardPresent: false, reconnected: false }, "warning", "fiscalization.cardRemoved", true],
  ])("%o gives a %s toast", (status, kind, key, sticky) => {
    const shown = cardToast(status);
    expect([shown.kind, shown.key, shown.options.id]).toEqual([kind, key, "lpfr-card-status"]);
    expect(shown.options.duration === Number.POSITIVE_INFINITY).toBe(sticky);
  });
});

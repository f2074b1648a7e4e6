import { afterEach, describe, expect, it } from "vitest";

import { onCardStatus, subscribe } from "./events";
import { FakeHost, uninstallHost } from "./testing/fakeHost";

afterEach(uninstallHost);

function listeningHost(): FakeHost {
  let next = 40;
  return new FakeHost()
    .on("plugin:event|listen", () => next++)
    .on("plugin:event|unlisten", () => null)
    .install();
}

describe("subscriptions", () => {
  it("listen with the target Any and a callback, deliver payloads, and end with unlisten", async () => {
    const host = listeningHost();
    const got: unknown[] = [];
    const stop = await subscribe("taxcore-lpfr:local-audit", (p) => got.push(p));
    const listen = host.calls[0];
    expect(listen?.command).toBe("plugin:event|listen");
    expect(listen?.args.event).toBe("taxcore-lpfr:local-audit");
    expect(listen?.args.target).toEqual({ kind: "Any" });
    const handler = listen?.args.handler as number;
    host.callbacks.get(handler)?.({ event: "taxcore-lpfr:local-audit", id: 40, payload: { step: 1 } });
    expect(got).toEqual([{ step: 1 }]);

    stop();
    stop();
    await Promise.resolve();
    expect(host.calls.slice(1)).toEqual([{ command: "plugin:event|unlisten", args: { event: "taxcore-lpfr:local-audit", eventId: 40 } }]);
    expect(host.callbacks.has(handler)).toBe(false);
  });

  it("a refused listen rejects with the host's text and leaves no callback behind", async () => {
    const host = new FakeHost().install().refuse("plugin:event|listen", "Command plugin:event|listen not allowed by ACL");
    await expect(subscribe("x", () => undefined)).rejects.toThrow("Command plugin:event|listen not allowed by ACL");
    expect(host.callbacks.size).toBe(0);
  });

  it("card status gives the three fields the screens read", async () => {
    const host = listeningHost();
    const got: unknown[] = [];
    await onCardStatus((s) => got.push(s));
    const handler = host.calls[0]?.args.handler as number;
    host.callbacks.get(handler)?.({
      event: "taxcore-lpfr:card-status",
      id: 40,
      payload: { cardPresent: false, readerPresent: true, readerName: "Virtual PCD 00 00", reconnected: false },
    });
    expect(host.calls[0]?.args.event).toBe("taxcore-lpfr:card-status");
    expect(got).toEqual([{ cardPresent: false, readerPresent: true, readerName: "Virtual PCD 00 00", reconnected: false }]);
  });
});

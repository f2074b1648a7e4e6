// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it } from "vitest";

import { domRootPerTest } from "../testing/domRoot";
import { orderedNotifications } from "./center";
import { NotificationCenter, useNotificationPublisher } from "./store";

const dom = domRootPerTest();

function Publisher(props: { center: NotificationCenter; active: boolean; message: string; source?: string }) {
  useNotificationPublisher(
    "sdc-connection",
    props.active,
    () => ({ title: "Connection", message: props.message, severity: "error", kind: "integration", source: props.source ?? "sdc", persistence: "synced", priority: "critical", dismissible: false }),
    props.center,
  );
  return null;
}

describe("the notification publisher", () => {
  it("publishes while active, re-marks unread only on changed content, and removes when the condition ends", () => {
    let now = 1_000;
    const center = new NotificationCenter(() => now);
    act(() => dom.root.render(<Publisher center={center} active message="Timed out" />));
    expect(orderedNotifications(center.getState()).map((n) => n.message)).toEqual(["Timed out"]);
    act(() => center.markAllRead());

    now = 2_000;
    act(() => dom.root.render(<Publisher center={center} active message="Timed out" source="sdc" />));
    expect(center.getState().unread.size).toBe(0);

    now = 3_000;
    act(() => dom.root.render(<Publisher center={center} active message="Refused" />));
    const n = center.getState().byId.get("sdc-connection")!;
    expect([n.message, n.updatedAt, center.getState().unread.has(n.id)]).toEqual(["Refused", 3_000, true]);

    act(() => dom.root.render(<Publisher center={center} active={false} message="Refused" />));
    expect(center.getState().byId.size).toBe(0);
  });

  it("withdraws its notification when unmounted", () => {
    const center = new NotificationCenter();
    act(() => dom.root.render(<Publisher center={center} active message="x" />));
    act(() => dom.root.render(<></>));
    expect(center.getState().byId.size).toBe(0);
  });
});

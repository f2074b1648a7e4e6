// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../../i18n/MessageProvider";
import { domRootPerTest } from "../../testing/domRoot";

const checkInTicket = vi.fn();
vi.mock("../../app/services", () => ({
  api: {
    events: {
      getEvDisplay: async () => ({ id: "d1", eventId: "ev1" }),
      getEvent: async () => ({ id: "ev1", name: "Hamlet" }),
      checkInTicket: (input: unknown) => checkInTicket(input),
      lookupTicket: async () => ({ status: "not_found" }),
    },
  },
  connectivity: { isOffline: () => false, markUnreachable: () => undefined },
}));
vi.mock("@tanstack/react-router", () => ({ Link: (props: { to: string; children?: unknown }) => <a href={props.to}>{props.children as never}</a> }));
vi.mock("./services", () => ({ offlineCheckIn: { preloadCheckIn: () => undefined } }));

const { CheckInScreen } = await import("./CheckInScreen");

const dom = domRootPerTest();
const TOKEN = "tvk_ticket_0001ABCDEFGHJKLMNP";

let client: QueryClient | null = null;

async function render(kiosk: boolean) {
  const own = new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity } } });
  client = own;
  await act(async () =>
    dom.root.render(
      <QueryClientProvider client={own}>
        <MessageProvider locale="en">
          <CheckInScreen displayId="d1" offlineCheckInEnabled={false} {...(kiosk ? { kiosk: { deviceName: "Door 1", cameraEnabled: false, onExit: () => undefined } } : {})} />
        </MessageProvider>
      </QueryClientProvider>,
    ),
  );
  await vi.waitFor(() => expect(document.body.textContent).toContain("Hamlet"));
}

async function scan(text: string) {
  await act(async () => {
    for (const key of [...text, "Enter"]) document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

const panel = () => document.querySelector("[data-kiosk-panel]")!.getAttribute("data-kiosk-panel");

describe("the kiosk", () => {
  beforeEach(() => {
    checkInTicket.mockReset();
  });
  afterEach(() => {
    vi.useRealTimers();
    client?.clear();
  });

  it("sends kiosk admissions with its device name and clears an error verdict after 5 s", async () => {
    checkInTicket.mockResolvedValue({ status: "voided", ticketId: "tk", referenceCode: "SCR-1" });
    await render(true);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await scan(TOKEN);
    await vi.waitFor(() => expect(panel()).toBe("voided"));
    expect(checkInTicket).toHaveBeenCalledWith({ displayId: "d1", token: TOKEN, admittedSource: "kiosk", admittedDevice: "Door 1" });
    await act(async () => vi.advanceTimersByTime(4900));
    expect(panel()).toBe("voided");
    await act(async () => vi.advanceTimersByTime(200));
    expect(panel()).toBe("idle");
  });

  it("shows the layout notice for a Cyrillic scan without calling the back end", async () => {
    await render(true);
    await scan("еуые_ешслуе_0001");
    expect(panel()).toBe("keyboard_layout");
    expect(document.body.textContent).toContain("Scanner keyboard layout is wrong");
    expect(checkInTicket).not.toHaveBeenCalled();
  });

  it("outside the kiosk an error verdict stays until dismissed, and typing in a field is no scan", async () => {
    checkInTicket.mockResolvedValue({ status: "not_sold", ticketId: "tk" });
    await render(false);
    await scan(TOKEN);
    await vi.waitFor(() => expect(document.querySelector("[data-verdict]")?.getAttribute("data-verdict")).toBe("not_sold"));
    expect(document.body.textContent).toContain("Ticket not sold");
    const input = document.createElement("input");
    document.body.append(input);
    await act(async () => {
      for (const key of [...TOKEN, "Enter"]) input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
    expect(checkInTicket).toHaveBeenCalledTimes(1);
    input.remove();
  });
});

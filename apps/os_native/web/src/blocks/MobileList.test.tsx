// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../i18n/MessageProvider";
import { MobileList } from "./MobileList";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rows = [
  { id: "a", name: "Alfa", amount: -12.5 },
  { id: "b", name: "Beta", amount: 3 },
];

describe("the mobile list", () => {
  it("selects a card held 450 ms, shows the count and deletes the chosen rows; the all-shown line after two pages", () => {
    vi.useFakeTimers();
    const deleted = vi.fn();
    const { container } = render(
      <MessageProvider locale="en">
        <MobileList rows={rows} total={2} loading={false} pagesShown={2} listLabel="Invoices" card={(r) => ({ title: r.name, amount: r.amount, currency: "RSD" })} onLoadMore={() => {}} onDelete={deleted} onEdit={() => {}} />
      </MessageProvider>,
    );
    expect(screen.getByText("Invoices: all 2 shown")).toBeTruthy();
    expect(container.querySelector('[data-mobile-card="a"] .m-card-amount')?.className).toContain("text-error");
    const card = container.querySelector('[data-mobile-card="b"] .m-card')!;
    fireEvent.pointerDown(card, { clientX: 10, clientY: 10 });
    vi.advanceTimersByTime(449);
    expect(screen.queryByText("1 selected")).toBeNull();
    vi.advanceTimersByTime(1);
    fireEvent.pointerUp(card);
    expect(screen.getByText("1 selected")).toBeTruthy();
    fireEvent.click(container.querySelector('[data-mobile-card="a"] .m-card')!);
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.click(container.querySelector(".m-select-bar .btn")!);
    expect(deleted).toHaveBeenCalledWith(["b", "a"]);
  });
});

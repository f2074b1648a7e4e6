// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ColumnDef } from "@tanstack/react-table";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../i18n/MessageProvider";
import { DataTable } from "./DataTable";

interface Row {
  id: string;
  name: string;
}
const columns: ColumnDef<Row, unknown>[] = [{ accessorKey: "name", header: "Name" }];
const rows = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: `r${i + 1}`, name: `Row ${String(i + 1).padStart(2, "0")}` }));
const shown = (ui: React.ReactNode) => render(<MessageProvider locale="en">{ui}</MessageProvider>);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the data table", () => {
  it("in server mode with total 0 shows the empty message and no pagination bar", () => {
    const { container } = shown(<DataTable columns={columns} data={[]} query={{ data: { page: 1, pageSize: 10, total: 0 } }} />);
    expect(screen.getByText("No results found.")).toBeTruthy();
    expect(container.querySelector("[data-pagination]")).toBeNull();
  });

  it("pages 25 local rows by 10: the last page shows 21–25 of 25, page 3 of 3, and its next buttons are disabled", () => {
    const { container } = shown(<DataTable columns={columns} data={rows(25)} getRowId={(r) => r.id} />);
    fireEvent.click(screen.getByRole("button", { name: "Go to last page" }));
    expect(container.querySelector("[data-pagination]")?.textContent).toContain("Showing 21–25 of 25");
    expect(screen.getByText("Page 3 of 3")).toBeTruthy();
    expect(container.querySelectorAll("tbody tr")).toHaveLength(5);
    expect((screen.getByRole("button", { name: "Go to next page" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Go to first page" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("reports the server page the user moves to, and the error row with the error's message", () => {
    const moved = vi.fn();
    const { rerender } = shown(<DataTable columns={columns} data={rows(10)} query={{ data: { page: 1, pageSize: 10, total: 35 } }} onPaginationChange={moved} />);
    fireEvent.click(screen.getByRole("button", { name: "Go to next page" }));
    expect(moved).toHaveBeenCalledWith(2, 10);
    rerender(
      <MessageProvider locale="en">
        <DataTable columns={columns} data={[]} query={{ error: new Error("Gateway down") }} />
      </MessageProvider>,
    );
    expect(screen.getByText("Error: Gateway down")).toBeTruthy();
  });

  it("reports the search once, 300 ms after the last key", () => {
    vi.useFakeTimers();
    const searched = vi.fn();
    shown(<DataTable columns={columns} data={rows(3)} onSearchChange={searched} />);
    const box = screen.getByRole("searchbox");
    for (const text of ["a", "ab", "abc"]) {
      fireEvent.change(box, { target: { value: text } });
      act(() => vi.advanceTimersByTime(200));
    }
    expect(searched).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(99));
    expect(searched).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(searched.mock.calls).toEqual([["abc"]]);
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../i18n/MessageProvider";
import { SaveBar, UnsavedChangesProvider, useGuardedTabs, useReportUnsaved } from "./SaveBar";

afterEach(cleanup);

function TabForm({ name }: { name: string }) {
  const [dirty, setDirty] = useState(false);
  useReportUnsaved(dirty);
  return (
    <button type="button" onClick={() => setDirty(true)}>
      edit {name}
    </button>
  );
}

function Tabs() {
  const { tab, choose, dialog } = useGuardedTabs<"a" | "b">("a");
  return (
    <>
      <output data-testid="tab">{tab}</output>
      <button type="button" onClick={() => choose(tab === "a" ? "b" : "a")}>
        switch
      </button>
      <TabForm key={tab} name={tab} />
      {dialog}
    </>
  );
}

const shown = (ui: React.ReactNode) => render(<MessageProvider locale="en">{ui}</MessageProvider>);

describe("the unsaved-changes registry of tabbed pages", () => {
  it("switches freely while clean, asks while a tab is dirty, and stays on Keep editing", () => {
    shown(
      <UnsavedChangesProvider>
        <Tabs />
      </UnsavedChangesProvider>,
    );
    fireEvent.click(screen.getByText("switch"));
    expect(screen.getByTestId("tab").textContent).toBe("b");
    fireEvent.click(screen.getByText("edit b"));
    fireEvent.click(screen.getByText("switch"));
    expect(screen.getByText("Switch tab without saving?")).toBeTruthy();
    fireEvent.click(screen.getByText("Keep editing"));
    expect(screen.getByTestId("tab").textContent).toBe("b");
    fireEvent.click(screen.getByText("switch"));
    act(() => {
      fireEvent.click(screen.getByText("Switch anyway"));
    });
    expect(screen.getByTestId("tab").textContent).toBe("a");
    // The dirty form was unmounted and withdrew its flag: the next switch does not ask.
    fireEvent.click(screen.getByText("switch"));
    expect(screen.getByTestId("tab").textContent).toBe("b");
  });
});

describe("the save bar", () => {
  it.each([
    [false, false, false, "Save", true],
    [true, false, true, "Save", false],
    [true, true, true, "Saving…", true],
  ])("dirty %s, saving %s: note and Discard %s, button %s disabled %s", (dirty, saving, note, label, disabled) => {
    shown(<SaveBar dirty={dirty} saving={saving} onDiscard={() => {}} />);
    expect(screen.queryByText("Unsaved changes") !== null).toBe(note);
    expect(screen.queryByText("Discard") !== null).toBe(note);
    expect((screen.getByText(label) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("discards through the page and then says the changes are gone", () => {
    const said = vi.spyOn(toast, "info").mockImplementation(() => 0);
    const discarded = vi.fn(() => expect(said).not.toHaveBeenCalled());
    shown(<SaveBar dirty saving={false} onDiscard={discarded} />);
    fireEvent.click(screen.getByText("Discard"));
    expect(discarded).toHaveBeenCalledTimes(1);
    expect(said).toHaveBeenCalledWith("Changes discarded.");
    said.mockRestore();
  });
});

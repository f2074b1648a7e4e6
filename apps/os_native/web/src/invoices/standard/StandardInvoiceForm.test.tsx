// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../../i18n/MessageProvider";
import { buildInvoiceRecord } from "../record";
import { domRootPerTest } from "../../testing/domRoot";
import { StandardInvoiceForm, type FormLayout } from "./StandardInvoiceForm";

vi.mock("../../app/services", () => ({
  api: {
    settings: { listBusinessPartners: () => Promise.resolve({ data: [], total: 0, page: 1, pageSize: 15 }) },
    taxonomy: { listTerms: () => Promise.resolve({ data: [], total: 0, page: 1, pageSize: 500 }) },
  },
}));

const dom = domRootPerTest();
// Issued at 23:30 UTC on 31 January: 1 February in Belgrade.
const ISSUED = new Date("2026-01-31T23:30:00Z");

function render(layout: FormLayout, onSubmit = vi.fn()) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  act(() =>
    dom.root.render(
      <MessageProvider locale="en">
        <QueryClientProvider client={client}>
          <StandardInvoiceForm layout={layout} pageIntent="invoice" userId="u-1" companyTin="101234569" submitting={false} error={null} onSubmit={onSubmit} onCancel={() => undefined} now={() => ISSUED} />
        </QueryClientProvider>
      </MessageProvider>,
    ),
  );
  return onSubmit;
}

function type(input: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

const button = (text: string) => [...dom.container.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
const q = <T extends Element>(selector: string) => dom.container.querySelector<T>(selector)!;

function addLine() {
  act(() => button("Add item").click());
  type(q<HTMLInputElement>('[data-line] input[aria-label="Item"]'), "Usluga");
  type(q<HTMLInputElement>('[data-line] input[aria-label="Unit price"]'), "100");
  type(q<HTMLSelectElement>('[data-line] select[aria-label="Tax label"]'), "20");
}

describe("the standard form", () => {
  it("refuses a due date before the Belgrade issue date, and sends a due date on it or later", () => {
    const onSubmit = render("draft");
    expect(q<HTMLInputElement>("#standard-due").min).toBe("2026-02-01");
    addLine();
    type(q<HTMLInputElement>("#standard-due"), "2026-01-31");
    act(() => button("Save draft").click());
    expect(onSubmit).not.toHaveBeenCalled();
    expect(q("[data-form-error]").textContent).toBe("The due date cannot be earlier than the issue date.");

    act(() => button("30 days").click());
    expect(q("[data-due-help]").textContent).toBe("Due on 03/03/2026, in 30 days.");
    act(() => button("Save draft").click());
    expect(onSubmit).toHaveBeenCalledTimes(1);
    const built = buildInvoiceRecord(onSubmit.mock.calls[0]![0] as FormData);
    expect(built).toMatchObject({ ok: true, record: { dueDate: "2026-03-03", processingKind: "basic", currency: "RSD", cashierTin: "101234569", items: [{ itemName: "Usluga", totalAmount: 100, tax: "20" }] } });
  });

  it("holds the wizard's Next back without a partner for an e-invoice and without lines", () => {
    render("wizard");
    const next = () => button("Next");
    expect(q("[data-wizard-step]").textContent).toBe("Step 1 of 3");
    act(() => q<HTMLInputElement>("[data-sef-switch] input").click());
    expect(next().disabled).toBe(true);
    expect(q("[data-footer-reason]").textContent).toBe("An e-invoice needs a buyer.");
    act(() => q<HTMLInputElement>("[data-sef-switch] input").click());
    act(() => next().click());
    expect(q("[data-wizard-step]").textContent).toBe("Step 2 of 3");
    expect(next().disabled).toBe(true);
    expect(q("[data-footer-reason]").textContent).toBe("Add at least one item.");
    act(() => button("Back").click());
    expect(q("[data-wizard-step]").textContent).toBe("Step 1 of 3");
  });
});

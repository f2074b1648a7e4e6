// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { BlockReason } from "../fiscal/deviceStatus";
import { MessageProvider } from "../i18n/MessageProvider";
import type { SavedInvoice } from "./editing";
import { FiscalInvoiceForm } from "./FiscalInvoiceForm";
import { buildInvoiceRecord } from "./record";
import { domRootPerTest } from "../testing/domRoot";

vi.mock("../app/services", () => ({
  api: {
    pos: { getEsirFiscalFormOptions: () => Promise.reject(new Error("offline")) },
    settings: {
      listBusinessPartners: (input: { search: string }) =>
        Promise.resolve({ data: input.search === "101234569" ? [{ id: "p-near", name: "Near", tin: "1012345690" }, { id: "p-1", name: "Kupac d.o.o.", tin: "101234569" }] : [], total: 0, page: 1, pageSize: 5 }),
    },
    taxonomy: {
      listTerms: () =>
        Promise.resolve({
          data: [
            { id: "t1", name: "Hrana", depth: 0, color: null },
            { id: "t2", name: "Pecivo", depth: 1, color: "#ca8a04" },
          ],
          total: 2,
          page: 1,
          pageSize: 500,
        }),
    },
  },
}));

const dom = domRootPerTest();

const OPTIONS = [{ value: "\u0402", label: "Tax Label \u0402 - VAT ( 20.00 % )" }];

function render(block: BlockReason | null, onSubmit = vi.fn(), invoice: SavedInvoice | null = null) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  act(() =>
    dom.root.render(
      <MessageProvider locale="en">
        <QueryClientProvider client={client}>
          <FiscalInvoiceForm taxOptions={OPTIONS} block={block} cashierName="Ana" userId="u-1" submitting={false} error={null} onSubmit={onSubmit} onCancel={() => undefined} invoice={invoice} />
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
const reason = () => dom.container.querySelector("[data-footer-reason]")?.textContent ?? null;

function addLine(name: string, quantity: string, price: string) {
  act(() => button("Add item").click());
  const row = dom.container.querySelector("[data-line]:last-child")!;
  type(row.querySelector('input[aria-label="Item"]')!, name);
  type(row.querySelector('input[aria-label="Quantity"]')!, quantity);
  type(row.querySelector('input[aria-label="Unit price"]')!, price);
  type(row.querySelector('select[aria-label="Tax label"]')!, "\u0402");
}

describe("the fiscal form", () => {
  it("recomputes the line, blocks until paid, then submits a record the builder accepts", () => {
    const onSubmit = render(null);
    expect(reason()).toBe("Add at least one item.");
    addLine("Kafa", "3", "0.335");
    expect(dom.container.querySelector("[data-line-total]")!.textContent).toBe("1.02");
    expect(reason()).toBe("The payments must cover the invoice total.");
    expect(button("Fiscalize").disabled).toBe(true);
    type(dom.container.querySelector<HTMLInputElement>("#payment-1")!, "2");
    expect(dom.container.querySelector("[data-payment-rest]")!.textContent).toContain("0.98");
    expect(reason()).toBeNull();
    act(() => button("Fiscalize").click());
    expect(onSubmit).toHaveBeenCalledTimes(1);
    const [form, intent] = onSubmit.mock.calls[0]! as [FormData, string];
    expect(intent).toBe("process");
    const built = buildInvoiceRecord(form);
    expect(built).toMatchObject({
      ok: true,
      record: { amount: "1.02", cashierTin: "Ana", payments: [{ paymentType: 1, amount: 2 }], items: [{ itemName: "Kafa", quantity: 3, unitPrice: 0.34, totalAmount: 1.02, tax: "\u0402" }] },
    });
  });

  it("a line without a name is not submitted, and names its problem", () => {
    const onSubmit = render(null);
    addLine("", "1", "10");
    type(dom.container.querySelector<HTMLInputElement>("#payment-1")!, "10");
    act(() => button("Fiscalize").click());
    expect(onSubmit).not.toHaveBeenCalled();
    expect(dom.container.querySelector("[role=alert]")!.textContent).toBe("Enter the item's name.");
  });

  it.each<[BlockReason, string | null]>([
    ["card_disconnected", "Smart card is not connected. Insert the card and verify PIN."],
    // A plain sale may still be signed on this machine.
    ["unreachable", null],
  ])("the device block %s", (block, shown) => {
    render(block);
    addLine("Kafa", "1", "10");
    type(dom.container.querySelector<HTMLInputElement>("#payment-1")!, "10");
    expect(reason()).toBe(shown);
  });
});

const settle = () => act(async () => {
  for (let i = 0; i < 5; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
});

const DRAFT: SavedInvoice = {
  id: "inv-7",
  state: "draft",
  issuedAt: "2026-12-28T09:30:00.000Z",
  amount: "300.00",
  userId: "u-1",
  processingKind: "fiscalization",
  invoiceType: 0,
  transactionTypeNumeric: 0,
  buyerTin: "101234569",
  buyerIdentificationKind: "10",
  buyerIdentificationValue: "101234569",
  payments: [{ paymentType: 2, amount: 300 }],
  items: [{ id: "inv-7-item-1", gtin: "", itemName: "Kafa", quantity: "2", unitPrice: "150.00", totalAmount: "300.00", tax: "\u0402" }],
  categories: [{ id: "t2", name: "Pecivo", path: "Hrana / Pecivo", color: "#ca8a04" }],
};

describe("the fiscal form on a saved invoice", () => {
  it("starts from the draft, finds the saved partner by its TIN, and submits the chosen categories with their marker", async () => {
    const onSubmit = render(null, vi.fn(), DRAFT);
    expect(dom.container.querySelector("h1")!.textContent).toBe("Edit fiscal receipt");
    expect(dom.container.querySelector<HTMLInputElement>('[data-line="0"] input[aria-label="Item"]')!.value).toBe("Kafa");
    expect(dom.container.querySelector<HTMLInputElement>("#payment-2")!.value).toBe("300.00");
    await settle();
    expect(dom.container.querySelector("[data-lookup-selected] [data-partner-id]")!.getAttribute("data-partner-id")).toBe("p-1");
    const boxes = [...dom.container.querySelectorAll<HTMLInputElement>("[data-category-picker] li")];
    expect(boxes.map((li) => [li.textContent, li.style.paddingInlineStart, li.querySelector("input")!.checked])).toEqual([
      ["Hrana", "0", false],
      ["Pecivo", "16px", true],
    ]);
    act(() => boxes[0]!.querySelector("input")!.click());
    act(() => button("Save").click());
    const [form, intent] = onSubmit.mock.calls[0]! as [FormData, string];
    expect(intent).toBe("save");
    expect(buildInvoiceRecord(form)).toMatchObject({
      ok: true,
      record: { categoryIds: ["t2", "t1"], buyerTin: "101234569", issuedAt: new Date(DRAFT.issuedAt as string), payments: [{ paymentType: 2, amount: 300 }], items: [{ itemName: "Kafa", quantity: 2, totalAmount: 300 }] },
    });
  });

  it("unticking every category still sends the marker, so that the update clears them", async () => {
    const onSubmit = render(null, vi.fn(), DRAFT);
    await settle();
    act(() => dom.container.querySelector<HTMLInputElement>('[data-category-picker] li[data-depth="1"] input')?.click());
    act(() => button("Save").click());
    const [form] = onSubmit.mock.calls[0]! as [FormData];
    expect(buildInvoiceRecord(form)).toMatchObject({ ok: true, record: { categoryIds: [] } });
  });

  it("a final receipt is shown without changes: fields disabled, only Close", async () => {
    render(null, vi.fn(), { ...DRAFT, state: "final" });
    await settle();
    expect(dom.container.querySelector<HTMLInputElement>('[data-line="0"] input[aria-label="Item"]')!.disabled).toBe(true);
    expect(dom.container.querySelector("[data-lines-locked]")).not.toBeNull();
    expect([...dom.container.querySelectorAll("footer button")].map((b) => b.textContent)).toEqual(["Close"]);
  });
});

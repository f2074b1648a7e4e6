// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../../i18n/MessageProvider";
import { domRootPerTest } from "../../testing/domRoot";
import { FiscalInvoiceForm } from "../FiscalInvoiceForm";
import { buildAdvanceRequest } from "./issue";

const at = "2026-03-01T09:00:00.000Z";
const order = { id: "adv-1", organizationId: "o", customerId: null, status: "partially_paid", totalAmount: "1500.00", notes: "Sto", itemsLockedAt: at, userId: "u", createdAt: at, updatedAt: at, advancePaid: 600, remaining: 900, fiscalNumber: null };
vi.mock("../../app/services", () => ({
  api: {
    pos: {
      getEsirFiscalFormOptions: () => Promise.reject(new Error("offline")),
      listAdvanceOrders: () => Promise.resolve({ data: [order], total: 1, page: 1, pageSize: 50 }),
      getAdvanceOrder: () =>
        Promise.resolve({
          ...order,
          items: [
            { id: "i1", advanceOrderId: "adv-1", productId: null, itemName: "Sto", quantity: "1", unitPrice: "1000.00", discountPercent: null, totalAmount: "1000.00", taxLabel: "\u0402", gtin: null, sortOrder: 0 },
            { id: "i2", advanceOrderId: "adv-1", productId: null, itemName: "Knjiga", quantity: "2", unitPrice: "250.00", discountPercent: null, totalAmount: "500.00", taxLabel: "\u0415", gtin: null, sortOrder: 1 },
          ],
          linkedInvoices: [],
        }),
    },
    settings: { listBusinessPartners: () => Promise.resolve({ data: [], total: 0, page: 1, pageSize: 15 }) },
    taxonomy: { listTerms: () => Promise.resolve({ data: [], total: 0, page: 1, pageSize: 500 }) },
  },
}));

const dom = domRootPerTest();
const OPTIONS = [
  { value: "\u0402", label: "Tax Label \u0402 - VAT ( 20.00 % )" },
  { value: "\u0415", label: "Tax Label \u0415 - VAT ( 10.00 % )" },
];
const RATES = { taxCategories: [{ taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }] }] };

// The queries answer through timers of their own: wait, a little at a time, until the form shows it.
async function until(check: () => boolean) {
  await vi.waitFor(
    async () => {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 5));
      });
      if (!check()) {
        throw new Error("not yet");
      }
    },
    { timeout: 3000, interval: 10 },
  );
}
const itemNames = () => [...dom.container.querySelectorAll<HTMLInputElement>('input[name$=".itemName"]')].map((i) => i.value);

async function render(advanceOrderId: string | null) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  await act(async () =>
    dom.root.render(
      <MessageProvider locale="en">
        <QueryClientProvider client={client}>
          <FiscalInvoiceForm taxOptions={OPTIONS} taxRates={RATES} block={null} cashierName="Ana" userId="u-1" submitting={false} error={null} onSubmit={vi.fn()} onCancel={() => undefined} startAsAdvance advanceOrderId={advanceOrderId} />
        </QueryClientProvider>
      </MessageProvider>,
    ),
  );
  await until(() => dom.container.querySelector("#advance-order option[value='adv-1']") !== null);
}

const button = (text: string, root: ParentNode = dom.container) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;

async function set(el: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

describe("the fiscal form opened for an advance", () => {
  it("chooses the order it was opened for, takes its lines locked and covers its remaining amount", async () => {
    await render("adv-1");
    await until(() => itemNames().length === 2);
    expect(dom.container.querySelector<HTMLSelectElement>("#fiscal-invoice-type")!.value).toBe("4");
    expect(dom.container.querySelector<HTMLSelectElement>("#advance-order")!.value).toBe("adv-1");
    expect(dom.container.querySelector("[data-lines-locked]")).not.toBeNull();
    expect(itemNames()).toEqual(["Sto", "Knjiga"]);
    await act(async () => button("All", dom.container.querySelector('[data-payment-type="1"]')!).click());
    expect(dom.container.querySelector<HTMLInputElement>("#payment-1")!.value).toBe("900.00");
    // 1,000 under Ђ and 500 under Е: the 900 paid now spread 600 and 300.
    expect([...dom.container.querySelectorAll("[data-preview-line]")].map((r) => r.textContent)).toEqual(["\u0410\u0432\u0430\u043d\u0441 (\u0402)A600.00", "\u0410\u0432\u0430\u043d\u0441 (\u0415)B300.00"]);
    const built = buildAdvanceRequest(new FormData(dom.container.querySelector("form")!));
    expect(built.ok && { orderId: built.request.orderId, payments: built.request.payments, items: built.request.items.length }).toEqual({ orderId: "adv-1", payments: [{ paymentType: 1, amount: 900 }], items: 2 });
  });

  it("choosing a new order by hand clears what the chosen one brought", async () => {
    await render("adv-1");
    await until(() => itemNames().length === 2);
    await act(async () => button("All", dom.container.querySelector('[data-payment-type="1"]')!).click());
    expect(dom.container.querySelector<HTMLInputElement>("#payment-1")!.value).toBe("900.00");
    await set(dom.container.querySelector<HTMLSelectElement>("#advance-order")!, "");
    await until(() => itemNames().length === 0);
    expect(dom.container.querySelectorAll('input[name$=".itemName"]')).toHaveLength(0);
    expect(dom.container.querySelector<HTMLInputElement>("#payment-1")!.value).toBe("");
    expect(dom.container.querySelector("[data-lines-locked]")).toBeNull();
  });

  it("for a new order saves before anything is paid, but processes only with a payment", async () => {
    await render(null);
    expect(dom.container.querySelector<HTMLSelectElement>("#advance-order")!.value).toBe("");
    expect(button("Save draft").disabled).toBe(true);
    await act(async () => button("Add item").click());
    const row = dom.container.querySelector("[data-line]")!;
    await set(row.querySelector('input[aria-label="Item"]')!, "Ormar");
    await set(row.querySelector('input[aria-label="Unit price"]')!, "2000");
    await set(row.querySelector('select[aria-label="Tax label"]')!, "\u0402");
    expect(button("Save draft").disabled).toBe(false);
    expect(button("Fiscalize").disabled).toBe(true);
    expect(dom.container.querySelector("[data-footer-reason]")!.textContent).toBe("Enter at least one advance payment not exceeding the total.");
    await set(dom.container.querySelector<HTMLInputElement>("#payment-2")!, "2500");
    // The editor holds a type to what the order leaves.
    expect(dom.container.querySelector<HTMLInputElement>("#payment-2")!.value).toBe("2000.00");
    expect(button("Fiscalize").disabled).toBe(false);
  });
});

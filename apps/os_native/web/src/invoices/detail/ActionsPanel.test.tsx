// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../../i18n/MessageProvider";
import { domRootPerTest } from "../../testing/domRoot";
import { ActionsPanel, type ActionsPanelProps } from "./ActionsPanel";
import type { DetailInvoice } from "./services";

const dom = domRootPerTest();

const sale = {
  id: "inv-1",
  direction: "sales",
  state: "final",
  type: "invoice",
  amount: "1200.00",
  userId: "u",
  issuedAt: new Date("2026-03-01T09:00:00Z"),
  createdAt: new Date("2026-03-01T09:00:00Z"),
  updatedAt: new Date("2026-03-01T09:00:00Z"),
  transactionType: 0,
  processingKind: "efaktura",
} as DetailInvoice;

const missingTin: ActionsPanelProps["actions"] = {
  sendToSef: { ok: false, missingFields: ["buyerPib"] },
  fiscalize: { ok: false, missingFields: [] },
  fiscalCopy: { ok: false, missingFields: [] },
  fiscalRefund: { ok: false, missingFields: [] },
  settleAdvance: { ok: false, missingFields: [] },
  justSave: { ok: true },
};

function render(props: Partial<ActionsPanelProps>) {
  const all: ActionsPanelProps = { invoice: sale, actions: missingTin, loading: false, busy: false, onSendToSef: vi.fn(), onFiscalize: vi.fn(), onDecide: vi.fn(async () => true), onJustSave: vi.fn(), ...props };
  act(() =>
    dom.root.render(
      <MessageProvider locale="en">
        <ActionsPanel {...all} />
      </MessageProvider>,
    ),
  );
  return all;
}

const button = (text: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the actions panel", () => {
  it("asks for the buyer PIB before sending to SEF and sends it with the TIN typed", () => {
    const props = render({});
    act(() => button("Send to SEF (missing: Buyer PIB)")!.click());
    const submit = button("Save and send")!;
    expect(submit.disabled).toBe(true);
    type(document.body.querySelector<HTMLInputElement>("#sef-buyer-tin")!, " 101234569 ");
    expect(submit.disabled).toBe(false);
    act(() => submit.click());
    expect(props.onSendToSef).toHaveBeenCalledWith({ buyerTin: "101234569" });
  });

  it("offers accept and reject for a decidable purchase and rejects only with a comment", async () => {
    const props = render({ invoice: { ...sale, direction: "purchase", efakturaStatus: "ReNotified" } as DetailInvoice });
    expect(button("Accept on SEF")).toBeDefined();
    act(() => button("Reject on SEF")!.click());
    const confirm = button("Reject")!;
    expect(confirm.disabled).toBe(true);
    type(document.body.querySelector<HTMLTextAreaElement>("#decision-comment")!, "   ");
    expect(confirm.disabled).toBe(true);
    type(document.body.querySelector<HTMLTextAreaElement>("#decision-comment")!, "Wrong price");
    await act(async () => confirm.click());
    expect(props.onDecide).toHaveBeenCalledWith(false, "Wrong price");
  });

  it.each([
    ["Approved", ""],
    ["Rejected", "Rejected"],
  ])("a purchase with SEF status %s offers no decision and shows %j", (status, shown) => {
    render({ invoice: { ...sale, direction: "purchase", efakturaStatus: status } as DetailInvoice });
    expect(button("Accept on SEF")).toBeUndefined();
    expect(dom.container.querySelector("[data-actions-panel]")!.textContent).toBe(shown);
  });
});

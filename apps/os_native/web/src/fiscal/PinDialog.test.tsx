// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { MessageProvider } from "../i18n/MessageProvider";
import { PinDialog, type PinDialogProps } from "./PinDialog";
import { domRootPerTest } from "../testing/domRoot";

const dom = domRootPerTest();

function render(props: Partial<PinDialogProps> & { onSubmitPin: (pin: string) => void }) {
  act(() =>
    dom.root.render(
      <MessageProvider locale="en">
        <PinDialog open onOpenChange={() => undefined} {...props} />
      </MessageProvider>,
    ),
  );
}

const field = () => document.getElementById("sdc-pin") as HTMLInputElement;
const submitButton = () => document.querySelector<HTMLButtonElement>("[data-pin-dialog] button[type=submit]")!;

function type(value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(field(), value);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the PIN dialog", () => {
  it("is a password field for a one-time code that passes the trimmed PIN", () => {
    const sent: string[] = [];
    render({ onSubmitPin: (pin) => sent.push(pin) });
    expect(field().type).toBe("password");
    expect(field().autocomplete).toBe("one-time-code");
    expect(document.querySelector("[data-pin-dialog] h2")?.textContent).toBe("Enter the SDC PIN");
    expect(submitButton().disabled).toBe(true);
    type("   ");
    expect(submitButton().disabled).toBe(true);
    type(" 1234 ");
    expect(submitButton().textContent).toBe("Verify PIN");
    act(() => submitButton().click());
    expect(sent).toEqual(["1234"]);
  });

  it("shows the error as an alert and is disabled while submitting", () => {
    render({ onSubmitPin: () => undefined, isSubmitting: true, errorMessage: "PIN verification failed (2 tries left)" });
    type("1234");
    expect(document.querySelector("[role=alert]")?.textContent).toBe("PIN verification failed (2 tries left)");
    expect(submitButton().disabled).toBe(true);
    expect(submitButton().textContent).toBe("Verifying…");
  });

  it("empties the field when it closes", () => {
    const props = { onSubmitPin: () => undefined };
    render(props);
    type("1234");
    act(() =>
      dom.root.render(
        <MessageProvider locale="en">
          <PinDialog open={false} onOpenChange={() => undefined} {...props} />
        </MessageProvider>,
      ),
    );
    render(props);
    expect(field().value).toBe("");
  });
});

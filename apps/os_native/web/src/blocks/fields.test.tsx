// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { SecretField, TextField } from "./fields";

afterEach(cleanup);

describe("the text field", () => {
  it("shows its help, then the error in its place with the input marked invalid", () => {
    const typed = vi.fn();
    const { rerender, container } = render(<TextField id="f" label="Address" value="x" onValue={typed} help="Where it runs" />);
    const input = screen.getByLabelText("Address");
    expect(input.getAttribute("aria-invalid")).toBeNull();
    expect(container.querySelector(".help")?.textContent).toBe("Where it runs");
    fireEvent.change(input, { target: { value: "y" } });
    expect(typed).toHaveBeenCalledWith("y");
    rerender(<TextField id="f" label="Address" value="y" onValue={typed} help="Where it runs" error="Not an address" />);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(container.querySelector(".field-error")?.textContent).toBe("Not an address");
    expect(container.querySelector(".help")).toBeNull();
  });

  it("keeps a secret out of the browser's filling unless told otherwise", () => {
    render(
      <>
        <SecretField id="a" label="Key" value="" onValue={() => {}} />
        <SecretField id="b" label="Other" value="" onValue={() => {}} autoComplete="off" />
      </>,
    );
    expect(screen.getByLabelText("Key").getAttribute("type")).toBe("password");
    expect(screen.getByLabelText("Key").getAttribute("autocomplete")).toBe("new-password");
    expect(screen.getByLabelText("Other").getAttribute("autocomplete")).toBe("off");
  });
});

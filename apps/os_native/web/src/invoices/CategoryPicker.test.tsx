// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MessageProvider } from "../i18n/MessageProvider";
import { CategoryPicker } from "./CategoryPicker";
import { domRootPerTest } from "../testing/domRoot";

const listTerms = vi.fn();
vi.mock("../app/services", () => ({ api: { taxonomy: { listTerms: () => listTerms() } } }));

const dom = domRootPerTest();

async function render(held: { id: string; name: string; path: string; color: string | null }[] = []) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  act(() =>
    dom.root.render(
      <MessageProvider locale="en">
        <QueryClientProvider client={client}>
          <CategoryPicker selected={held.map((h) => h.id)} onChange={() => undefined} held={held} manageLink={<a href="/settings/categories">Manage categories</a>} />
        </QueryClientProvider>
      </MessageProvider>,
    ),
  );
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  });
}

const note = () => dom.container.querySelector(".category-picker-empty")?.textContent?.trim() ?? null;

describe("the categories picker without terms to list", () => {
  it.each<[string, () => Promise<unknown>, string | null]>([
    ["none exist: the way to manage them", () => Promise.resolve({ data: [], total: 0, page: 1, pageSize: 500 }), "There are no categories yet. Manage categories"],
    ["the read failed: no claim that there are none", () => Promise.reject(new Error("Failed to fetch")), "The categories cannot be read right now."],
  ])("%s", async (_name, answer, shown) => {
    listTerms.mockImplementation(answer);
    await render();
    expect(note()).toBe(shown);
  });

  it("a held category stays listed and chosen when the read fails", async () => {
    listTerms.mockImplementation(() => Promise.reject(new Error("Failed to fetch")));
    await render([{ id: "t9", name: "Stara", path: "Arhiva / Stara", color: null }]);
    expect(note()).toBeNull();
    expect(dom.container.querySelector("[data-category-summary]")!.textContent).toBe("Arhiva / Stara");
    expect([...dom.container.querySelectorAll<HTMLInputElement>('input[name="categoryIds"]')].map((i) => i.value)).toEqual(["t9"]);
    expect(dom.container.querySelector<HTMLInputElement>('input[name="categoryIdsPresent"]')).not.toBeNull();
  });
});

import { describe, expect, it } from "vitest";

import { fetchPdfBytes } from "./pdf";

const API = "https://api.torvik.test/api";

describe("a stored PDF's bytes", () => {
  it.each([
    ["on the API origin: with the bearer and credentials", "https://api.torvik.test/files/a.pdf", { credentials: "include", cache: "no-store", headers: { Authorization: "Bearer t0k" } }],
    ["a relative address is on the API origin", "/files/a.pdf", { credentials: "include", cache: "no-store", headers: { Authorization: "Bearer t0k" } }],
    ["a signed address elsewhere: nothing of the user's", "https://files.torvik.test/a.pdf?sig=1", { credentials: "omit", cache: "no-store" }],
  ])("%s", async (_name, url, init) => {
    const seen: [string, RequestInit | undefined][] = [];
    const bytes = await fetchPdfBytes(url, {
      apiBase: API,
      getToken: () => "t0k",
      fetch: (async (u: string, i?: RequestInit) => {
        seen.push([u, i]);
        return new Response("%PDF", { status: 200 });
      }) as typeof fetch,
    });
    expect(new TextDecoder().decode(bytes)).toBe("%PDF");
    expect(seen[0]![1]).toEqual(init);
  });

  it("fails with the status", async () => {
    await expect(fetchPdfBytes("https://files.torvik.test/a.pdf", { apiBase: API, getToken: () => null, fetch: (async () => new Response("", { status: 403 })) as typeof fetch })).rejects.toThrow(
      "PDF download failed with status 403",
    );
  });
});

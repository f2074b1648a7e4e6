import { describe, expect, it } from "vitest";

import { contentSecurityPolicy } from "../vite.config";

describe("the entry page's policy", () => {
  it.each([
    ["the back end and this machine's fiscal processor", [], "connect-src 'self' http://127.0.0.1:4174 http://127.0.0.1:8989;"],
    ["plus the origin of a document store's signed URLs", ["https://files.example.com/bucket/x"], "connect-src 'self' http://127.0.0.1:4174 https://files.example.com http://127.0.0.1:8989;"],
  ])("lets the page reach %s", (_name, storage, connect) => {
    const policy = contentSecurityPolicy("http://127.0.0.1:4174/", storage);
    expect(`${policy};`).toContain(connect);
    expect(policy).toContain("script-src 'self';");
  });
});

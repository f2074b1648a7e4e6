// @vitest-environment jsdom
import { describe, expect, it } from "vitest";

// jsdom's crypto on Node 18 has no subtle; the test set-up gives the page's WebCrypto back.
describe("WebCrypto under jsdom", () => {
  it("computes a SHA-256 digest and random bytes", async () => {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    expect(hex).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    expect(crypto.getRandomValues(new Uint8Array(8))).toHaveLength(8);
    expect(typeof window).toBe("object");
  });
});

import { describe, expect, it } from "vitest";

import { loadLogo, logoUploadUrl, uploadLogo } from "./logoApi";

function answering(status: number, body: string, seen: { url?: string; init?: RequestInit | undefined } = {}): typeof fetch {
  return (async (url: string, init?: RequestInit) => {
    seen.url = url;
    seen.init = init;
    return new Response(body === "" ? null : body, { status });
  }) as unknown as typeof fetch;
}

const file = new File([new Uint8Array([1, 2, 3])], "logo.png", { type: "image/png" });
const ports = (f: typeof fetch) => ({ getToken: () => "tok-1", fetch: f, serverUrl: "http://api.test/", apiPath: "/api/" });

describe("the logo's requests", () => {
  it("posts the file as the multipart field \"file\" with the bearer, the locale and credentials", async () => {
    const seen: { url?: string; init?: RequestInit | undefined } = {};
    await expect(uploadLogo(file, ports(answering(200, JSON.stringify({ logoUrl: "http://api.test/l/1" }), seen)))).resolves.toBe("http://api.test/l/1");
    expect(seen.url).toBe("http://api.test/api/organizations/logo");
    expect(logoUploadUrl(ports(fetch))).toBe("http://api.test/api/organizations/logo");
    expect(seen.init?.credentials).toBe("include");
    expect((seen.init?.headers as Record<string, string>).Authorization).toBe("Bearer tok-1");
    expect(Object.keys(seen.init?.headers as Record<string, string>)).toContain("x-app-locale");
    expect(((seen.init?.body as FormData).get("file") as File).name).toBe("logo.png");
  });

  it.each([
    [413, JSON.stringify({ error: "Too big" }), "Too big"],
    [500, JSON.stringify({ error: "" }), "Upload failed (500)"],
    [502, "<html>", "Upload failed (502)"],
    [200, "{}", "Upload succeeded but no logo URL returned"],
  ])("an answer %i %s fails with %j", async (status, body, text) => {
    await expect(uploadLogo(file, ports(answering(status, body)))).rejects.toThrow(new Error(text));
  });

  it("loads the stored image with the bearer, and names the status of a failure", async () => {
    const seen: { url?: string; init?: RequestInit | undefined } = {};
    await expect(loadLogo("http://api.test/l/1", ports(answering(200, "img", seen)))).resolves.toBeInstanceOf(Blob);
    expect(seen.url).toBe("http://api.test/l/1");
    expect((seen.init?.headers as Record<string, string>).Authorization).toBe("Bearer tok-1");
    await expect(loadLogo("http://api.test/l/1", ports(answering(404, "")))).rejects.toThrow(new Error("Failed to load image (404)"));
  });
});

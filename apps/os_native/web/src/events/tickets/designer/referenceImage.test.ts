import { beforeEach, describe, expect, it, vi } from "vitest";

import { downloadUrl, forgetDownloadUrls, loadReferenceImage, uploadReferenceImage, type ReferenceImagePorts } from "./referenceImage";

const API = "https://api.example.rs";

function ports(answer: Response | ((url: string, init?: RequestInit) => Response), now = () => 1_000): ReferenceImagePorts & { calls: { url: string; init?: RequestInit }[] } {
  const calls: { url: string; init?: RequestInit }[] = [];
  return {
    calls,
    getToken: () => "bearer-1",
    getDownloadUrl: vi.fn(async (fileId: string) => ({ url: `https://files.example.rs/${fileId}?sig=1` })),
    deleteFile: vi.fn(async () => ({})),
    serverUrl: API,
    apiPath: "/api",
    now,
    fetch: (async (url: string, init?: RequestInit) => {
      calls.push({ url, ...(init ? { init } : {}) });
      return typeof answer === "function" ? answer(url, init) : answer;
    }) as typeof fetch,
  };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

describe("reference image requests", () => {
  beforeEach(() => forgetDownloadUrls());

  it.each([
    [json({ error: "Storage is full." }, 413), "Storage is full."],
    [new Response("", { status: 502 }), "Upload failed (502)"],
    [json({ fileId: "f1" }), "Upload succeeded but no file reference returned"],
  ])("an upload answered %# fails with %s", async (answer, message) => {
    await expect(uploadReferenceImage(new File(["x"], "a.png", { type: "image/png" }), ports(answer))).rejects.toThrow(message);
  });

  it("posts the file with the bearer to the API and keeps the answered address for the hour", async () => {
    let now = 1_000;
    const p = ports(json({ fileId: "f1", imageUrl: "https://files.example.rs/f1?sig=up" }), () => now);
    await uploadReferenceImage(new File(["x"], "a.png", { type: "image/png" }), p);
    expect(p.calls[0]!.url).toBe(`${API}/api/settings/ticket-print/reference-image`);
    expect((p.calls[0]!.init!.headers as Record<string, string>).Authorization).toBe("Bearer bearer-1");
    expect((p.calls[0]!.init!.body as FormData).get("file")).toBeInstanceOf(File);
    expect(await downloadUrl("f1", p)).toBe("https://files.example.rs/f1?sig=up");
    now += 3600_001;
    expect(await downloadUrl("f1", p)).toBe("https://files.example.rs/f1?sig=1");
    expect(p.getDownloadUrl).toHaveBeenCalledTimes(1);
  });

  it("fetches a signed storage address without the bearer and reports a failed fetch", async () => {
    const p = ports((url) => (url.includes("bad") ? new Response("", { status: 403 }) : new Response(new Blob(["img"]))));
    await loadReferenceImage("good", p);
    expect((p.calls[0]!.init!.headers as Record<string, string>).Authorization).toBeUndefined();
    await expect(loadReferenceImage("bad", p)).rejects.toThrow("Failed to load image (403)");
  });
});

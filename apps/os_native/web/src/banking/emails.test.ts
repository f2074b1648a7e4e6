import { describe, expect, it } from "vitest";

import { attachmentType, confirmationTarget, downloadFile, downloadTarget, pendingCount, type DownloadDeps } from "./emails";

describe("the received e-mails", () => {
  it.each([
    ["https://mail.google.com/mail/vf-abc", { url: "https://mail.google.com/mail/vf-abc", host: "mail.google.com" }],
    ["http://mail.google.com/mail/vf-abc", null],
    ["javascript:alert(1)", null],
    ["//mail.google.com/x", null],
    ["", null],
    [null, null],
  ])("the confirmation link %j", (link, target) => {
    expect(confirmationTarget(link)).toEqual(target);
  });

  it.each([
    ["/api/banking/files/1", "https://api.torvik.rs/api", { url: "https://api.torvik.rs/api/banking/files/1", sameOrigin: true }],
    ["https://api.torvik.rs/files/1", "https://api.torvik.rs/api", { url: "https://api.torvik.rs/files/1", sameOrigin: true }],
    ["https://files.example.com/1.pdf", "https://api.torvik.rs/api", { url: "https://files.example.com/1.pdf", sameOrigin: false }],
    ["https://api.torvik.rs:8443/1.pdf", "https://api.torvik.rs/api", { url: "https://api.torvik.rs:8443/1.pdf", sameOrigin: false }],
    ["file:///etc/passwd", "https://api.torvik.rs/api", null],
  ])("the download %s", (url, base, target) => {
    expect(downloadTarget(url, base)).toEqual(target);
  });

  it("counts the pending mails and types an attachment by its name", () => {
    expect(pendingCount([{ status: "pending" }, { status: "imported" }, { status: "pending" }])).toBe(2);
    expect(pendingCount(undefined)).toBe(0);
    expect(attachmentType("izvod.XML")).toBe("application/xml");
    expect(attachmentType("izvod.pdf")).toBe("application/pdf");
  });

  const deps = (status: number, desktop: boolean, seen: string[]): DownloadDeps => ({
    fetch: async (_url, init) => {
      seen.push(`credentials=${init?.credentials}`);
      return new Response(new Uint8Array([1, 2, 3]), { status });
    },
    desktop: () => desktop,
    save: async (bytes, name) => void seen.push(`save ${name} ${bytes.length}`),
    offer: (bytes, name, type) => void seen.push(`offer ${name} ${type} ${bytes.length}`),
  });

  it("saves through the desktop, offers in a browser, and fails with the status", async () => {
    const seen: string[] = [];
    await downloadFile("https://x/1", "a.pdf", { withCredentials: true }, deps(200, true, seen));
    await downloadFile("https://x/2", "b.xml", { withCredentials: false, type: "application/xml" }, deps(200, false, seen));
    await expect(downloadFile("https://x/3", "c.pdf", { withCredentials: true }, deps(403, false, seen))).rejects.toThrow("Download failed with status 403");
    expect(seen).toEqual(["credentials=include", "save a.pdf 3", "credentials=omit", "offer b.xml application/xml 3", "credentials=include"]);
  });
});

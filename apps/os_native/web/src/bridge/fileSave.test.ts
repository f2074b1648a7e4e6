import { afterEach, describe, expect, it, vi } from "vitest";

import { browserDownload, saveBytesToFile, savePdfFile, saveTextFile, type DownloadDom } from "./fileSave";
import { FakeHost, uninstallHost } from "./testing/fakeHost";

afterEach(() => {
  uninstallHost();
  vi.restoreAllMocks();
});

function savingHost(chosen: string | null): FakeHost {
  return new FakeHost()
    .on("plugin:path|resolve_directory", () => "/home/blagajna/Downloads")
    .on("plugin:path|join", (a) => (a.paths as string[]).join("/"))
    .on("plugin:dialog|save", () => chosen)
    .on("write_file_bytes", () => null)
    .refuse("plugin:opener|open_path", "Not allowed to open path /srv/out/r.csv")
    .install();
}

// A document double that records what a download did.
function recordingDom() {
  const events: string[] = [];
  const link = {
    href: "",
    download: "",
    click: () => events.push(`click ${link.href} ${link.download}`),
    remove: () => events.push("remove"),
  };
  let blob: Blob | undefined;
  const later: (() => void)[] = [];
  const dom: DownloadDom = {
    document: {
      createElement: (() => link) as unknown as Document["createElement"],
      body: { appendChild: (() => events.push("append")) as unknown } as HTMLElement,
    },
    createObjectURL: (b) => {
      blob = b;
      return "blob:torvik/1";
    },
    revokeObjectURL: (u) => events.push(`revoke ${u}`),
    later: (fn) => later.push(fn),
  };
  return { dom, events, later, blob: () => blob };
}

describe("saveBytesToFile", () => {
  it("proposes the downloads folder, writes the chosen file, asks the opener, and ignores its refusal", async () => {
    const host = savingHost("/srv/out/r.csv");
    const ok = await saveBytesToFile(new Uint8Array([0x41, 0x42, 0x0a]), "r.csv", {
      dialogTitle: "Izvoz",
      filter: { name: "CSV", extensions: ["csv"] },
    });
    expect(ok).toBe(true);
    expect(host.calls).toEqual([
      { command: "plugin:path|resolve_directory", args: { directory: 7 } },
      { command: "plugin:path|join", args: { paths: ["/home/blagajna/Downloads", "r.csv"] } },
      {
        command: "plugin:dialog|save",
        args: { options: { title: "Izvoz", defaultPath: "/home/blagajna/Downloads/r.csv", filters: [{ name: "CSV", extensions: ["csv"] }] } },
      },
      { command: "write_file_bytes", args: { req: { path: "/srv/out/r.csv", contents: [65, 66, 10] } } },
      { command: "plugin:opener|open_path", args: { path: "/srv/out/r.csv" } },
    ]);
  });

  it("a cancelled dialog answers false and writes nothing", async () => {
    const host = savingHost(null);
    expect(await saveBytesToFile(new Uint8Array([1]), "x.bin")).toBe(false);
    expect(host.names()).not.toContain("write_file_bytes");
  });

  it("a failed write passes on", async () => {
    savingHost("/ro/x.bin").refuse("write_file_bytes", "Permission denied (os error 13)");
    await expect(saveBytesToFile(new Uint8Array([1]), "x.bin")).rejects.toThrow("Permission denied (os error 13)");
  });
});

describe("saveTextFile, savePdfFile and browserDownload", () => {
  it("in a plain browser a text download starts and answers true without any IPC call", async () => {
    const host = new FakeHost();
    const { dom, events, later, blob } = recordingDom();
    expect(await saveTextFile("čćž", "n.txt", "text/plain", {}, dom)).toBe(true);
    expect(host.calls).toEqual([]);
    expect(events).toEqual(["append", "click blob:torvik/1 n.txt", "remove"]);
    expect(blob()?.type).toBe("text/plain");
    expect(new Uint8Array(await blob()!.arrayBuffer())).toEqual(new Uint8Array([0xc4, 0x8d, 0xc4, 0x87, 0xc5, 0xbe]));
    later.forEach((fn) => fn());
    expect(events.at(-1)).toBe("revoke blob:torvik/1");
  });

  it("inside the desktop application text is saved as UTF-8 bytes", async () => {
    const host = savingHost("/srv/out/n.txt");
    expect(await saveTextFile("đ", "n.txt", "text/plain")).toBe(true);
    expect(host.calls.find((c) => c.command === "write_file_bytes")?.args).toEqual({ req: { path: "/srv/out/n.txt", contents: [0xc4, 0x91] } });
  });

  it("a PDF uses the PDF filter inside the desktop application and its own download outside", async () => {
    const host = savingHost("/srv/out/racun.pdf");
    const pdf = { toBytes: () => new Uint8Array([0x25, 0x50]), save: vi.fn() };
    expect(await savePdfFile(pdf, "racun.pdf")).toBe(true);
    expect((host.calls.find((c) => c.command === "plugin:dialog|save")?.args.options as { filters: unknown }).filters).toEqual([
      { name: "PDF", extensions: ["pdf"] },
    ]);
    uninstallHost();
    expect(await savePdfFile(pdf, "racun.pdf")).toBe(true);
    expect(pdf.save).toHaveBeenCalledWith("racun.pdf");
  });

  it("browserDownload of bytes keeps the media type", () => {
    const { dom, blob } = recordingDom();
    browserDownload(new Uint8Array([1, 2]), "a.bin", "application/octet-stream", dom);
    expect(blob()?.type).toBe("application/octet-stream");
    expect(blob()?.size).toBe(2);
  });
});

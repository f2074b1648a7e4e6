// The double's invoice list through the real client: the filters the screen sends, the tab counts,
// the bulk SEF acceptance with its skipped reasons, and a stored PDF on a signed address of another
// origin that answers without a bearer.
import { describe, expect, it } from "vitest";

import { LIST_TOKEN, PLAIN_SALES } from "./handlers/invoiceList";
import { doubleForTests, programClient } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the invoice list in the double", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin, LIST_TOKEN) as unknown as { pos: Procs; documents: Procs; jobs: Procs };

  it.each<[string, Record<string, unknown>, number]>([
    ["plain sales invoices with their drafts", { direction: "sales", documentKind: "invoice" }, PLAIN_SALES + 3],
    ["the drafts tab", { documentKind: "all", states: ["draft"] }, 3],
    ["fiscal receipts", { documentKind: "fiscal" }, 3],
    ["purchases awaiting the buyer", { direction: "purchase", sefStatus: "awaiting" }, 3],
    ["overdue", { paymentStatus: "overdue" }, 1],
    ["a search", { search: "f-00" }, 9],
  ])("%s", async (_name, filter, total) => {
    const answer = await client().pos.listInvoices!({ page: 1, pageSize: 10, ...filter });
    expect(answer.total).toBe(total);
  });

  it("counts the tabs", async () => {
    const summary = await client().pos.getInvoiceListSummary!({ direction: "sales" });
    expect(summary.counts).toEqual({ all: PLAIN_SALES + 3 + 3, invoice: PLAIN_SALES + 3, fiscal: 3, drafts: 3 });
  });

  it("queues the decidable purchases and says why the others were skipped", async () => {
    const answer = await client().pos.acceptPurchaseInvoices!({ ids: ["inv-purchase-1", "inv-purchase-3", "inv-purchase-4", "inv-list-2", "nope"] });
    expect((answer.queued as { id: string }[]).map((q) => q.id)).toEqual(["inv-purchase-1"]);
    expect(answer.skipped).toEqual([
      { id: "inv-purchase-3", reason: "not_decidable" },
      { id: "inv-purchase-4", reason: "no_sef_id" },
      { id: "inv-list-2", reason: "not_purchase" },
      { id: "nope", reason: "not_found" },
    ]);
  });

  it("serves a final document's PDF on another origin without a bearer, and none for a draft", async () => {
    const stored = await client().documents.getInvoicePdf!({ id: "inv-list-7" });
    const url = new URL(String(stored.url));
    expect(url.origin).not.toBe(new URL(bench.origin).origin);
    // The test's own fetch reaches the double's IPv4 listener by number: Node 18 tries only the
    // first address of "localhost" (::1 here), where browsers try both.
    const reachable = new URL(url);
    if (reachable.hostname === "localhost") reachable.hostname = "127.0.0.1";
    const answer = await fetch(reachable);
    expect(answer.status).toBe(200);
    expect(new TextDecoder().decode(new Uint8Array(await answer.arrayBuffer())).startsWith("%PDF-1.4")).toBe(true);
    await expect(client().documents.getInvoicePdf!({ id: "inv-draft-1" })).rejects.toThrow("Drafts have no PDF");
  });
});

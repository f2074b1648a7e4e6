// Statements received by e-mail in the double, and the open invoices the statement screen searches.
// One mail is still importing and turns imported on the third reading of the list, so a test can
// watch the screen ask every 5 s and stop; one carries markup in its text; one from an unaccepted
// sender offers a non-https confirmation link and a failed attachment.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import { invoices } from "./statements";

type Mail = Record<string, unknown> & { id: string; status: string; reads: number; attachments: Record<string, unknown>[] };

const MAILS = "statementEmails";
export const READS_WHILE_PENDING = 2;

function mails(ctx: HandlerContext): Map<string, Mail> {
  const rows = ctx.store.collection<Mail>(MAILS);
  if (rows.size === 0) {
    const at = (m: number) => new Date(Date.UTC(2026, 2, 6, 8, m)).toISOString();
    const attachment = (fileName: string, outcome: string, extra: Record<string, unknown> = {}) => ({ fileName, sizeBytes: 48_213, outcome, statementId: null, autoMatched: null, error: null, downloadUrl: null, ...extra });
    const base = { error: null, processedAt: null, textBody: null, confirmationLink: null, reads: 0 };
    rows.set("em_1", { ...base, id: "em_1", fromAddress: "izvodi@bancaintesa.rs", subject: "Izvod 14", status: "pending", receivedAt: at(30), attachments: [attachment("izvod-14.pdf", "pending")] });
    rows.set("em_2", {
      ...base,
      id: "em_2",
      fromAddress: "ana@firma.rs",
      subject: null,
      status: "no_statement",
      receivedAt: at(20),
      processedAt: at(21),
      textBody: "Pozdrav,\n<b>x</b> <script>alert(1)</script>",
      attachments: [],
    });
    rows.set("em_3", {
      ...base,
      id: "em_3",
      fromAddress: "nepoznat@example.com",
      subject: "Forwarding confirmation",
      status: "rejected",
      receivedAt: at(10),
      processedAt: at(11),
      confirmationLink: "http://mail.example.com/confirm?x=1",
      textBody: "Click the link to confirm forwarding.",
      attachments: [attachment("izvod-11.xml", "failed", { error: "Sender not accepted.", downloadUrl: "/api/banking/bank-statement-emails/em_3/attachments/0" })],
    });
  }
  return rows;
}

function view(m: Mail) {
  const { reads: _r, ...rest } = m;
  return rest as never;
}

export const statementEmailHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  banking: {
    listBankStatementEmails: (input, ctx) => {
      const all = [...mails(ctx).values()];
      for (const m of all) {
        if (m.status === "pending") {
          m.reads += 1;
          if (m.reads > READS_WHILE_PENDING) {
            m.status = "imported";
            m.processedAt = ctx.clock.now().toISOString();
            m.attachments = m.attachments.map((a) => ({ ...a, outcome: "imported", autoMatched: 0 }));
          }
        }
      }
      const limit = Number(input.limit ?? 20);
      const offset = Number(input.offset ?? 0);
      return { items: all.slice(offset, offset + limit).map(view), total: all.length };
    },
    processBankStatementEmail: (input, ctx) => {
      // Imported again: the mail is back to importing until the list has been read twice more.
      const m = mails(ctx).get(input.id) ?? ctx.fail("NOT_FOUND");
      m.status = "pending";
      m.reads = 0;
      m.processedAt = null;
      m.attachments = m.attachments.map((a) => ({ ...a, outcome: "pending", error: null }));
      return view(m);
    },
  },
  pos: {
    // Only the statement screen's form: open invoices of one direction, newest first.
    listInvoices: (input, ctx) => {
      const q = (input ?? {}) as { direction?: string; paymentStatus?: string; search?: string; pageSize?: number | string };
      const term = (q.search ?? "").trim().toLowerCase();
      const rows = [...invoices(ctx).values()]
        .filter((i) => !q.direction || i.direction === q.direction)
        .filter((i) => q.paymentStatus !== "open" || Number(i.amount) > Number(i.paidAmount))
        .filter((i) => term === "" || `${i.documentNumber} ${i.partnerName}`.toLowerCase().includes(term))
        .sort((a, b) => b.issuedAt.localeCompare(a.issuedAt));
      const size = Number(q.pageSize ?? 20);
      const data = rows.slice(0, size).map((i) => {
        const paid = Number(i.paidAmount);
        return {
          id: i.id,
          direction: i.direction,
          state: "final",
          type: "normal",
          amount: i.amount,
          userId: "u_owner",
          issuedAt: i.issuedAt,
          createdAt: i.issuedAt,
          updatedAt: i.issuedAt,
          transactionType: 0,
          documentNumber: i.documentNumber,
          ...(i.direction === "purchase" ? { supplierName: i.partnerName } : { buyerName: i.partnerName }),
          paidAmount: i.paidAmount,
          paymentStatus: paid === 0 ? "unpaid" : paid < Number(i.amount) ? "partially_paid" : "paid",
        };
      });
      return { data, total: rows.length, page: 1, pageSize: size } as never;
    },
  },
};

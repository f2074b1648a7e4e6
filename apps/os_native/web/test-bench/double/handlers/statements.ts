// Bank statements in the double. The service's file reading lies outside the program, so a file is
// known by its name: STATEMENT_FIXTURES holds one RSD statement that adds up, one that does not and
// one in EUR. The same file again is a duplicate. Matching records the line's amount as a payment
// on one of BANK_INVOICES; lines of a statement in review or not in RSD are never auto-matched.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import { listAccounts } from "./bankAccounts";

export interface BankInvoice {
  [key: string]: unknown;
  id: string;
  documentNumber: string;
  direction: "sales" | "purchase";
  partnerName: string;
  issuedAt: string;
  amount: string;
  paidAmount: string;
}

export const BANK_INVOICES: readonly BankInvoice[] = [
  { id: "inv_42", documentNumber: "INV-2026-0042", direction: "sales", partnerName: "Kupac d.o.o.", issuedAt: "2026-02-20T09:00:00.000Z", amount: "12000.00", paidAmount: "0.00" },
  { id: "inv_43", documentNumber: "INV-2026-0043", direction: "sales", partnerName: "Kupac d.o.o.", issuedAt: "2026-02-25T09:00:00.000Z", amount: "5000.00", paidAmount: "0.00" },
  { id: "inv_44", documentNumber: "INV-2026-0044", direction: "sales", partnerName: "Treći d.o.o.", issuedAt: "2026-03-01T09:00:00.000Z", amount: "4800.00", paidAmount: "0.00" },
  { id: "pur_17", documentNumber: "UF-17", direction: "purchase", partnerName: "Dobavljač a.d.", issuedAt: "2026-02-27T09:00:00.000Z", amount: "3200.00", paidAmount: "0.00" },
];

interface FixtureLine {
  direction: "in" | "out";
  amount: string;
  counterpartyName: string | null;
  counterpartyAccount: string | null;
  purpose: string | null;
  creditReference: string | null;
  // The invoice the reference names, matched automatically when the statement adds up and is in RSD.
  pays?: string;
  suggest?: { invoiceId: string; reason: string }[];
}

interface Fixture {
  accountNumber: string;
  statementNumber: string;
  statementDate: string;
  currency: string;
  opening: string;
  closing: string;
  debit: string;
  credit: string;
  status: "ok" | "needs_review";
  issues: string[];
  format: string;
  lines: FixtureLine[];
}

export const INTESA_ACCOUNT = "160-0000000246813-38";
export const EUR_ACCOUNT = "265-0000000000001-04";

const line = (direction: "in" | "out", amount: string, extra: Partial<FixtureLine> = {}): FixtureLine => ({
  direction,
  amount,
  counterpartyName: null,
  counterpartyAccount: null,
  purpose: null,
  creditReference: null,
  ...extra,
});

export const STATEMENT_FIXTURES: Readonly<Record<string, Fixture>> = {
  "izvod-12.xml": {
    accountNumber: "160000000024681338",
    statementNumber: "12",
    statementDate: "2026-03-05",
    currency: "RSD",
    opening: "100000.00",
    closing: "113600.00",
    debit: "3200.00",
    credit: "16800.00",
    status: "ok",
    issues: [],
    format: "raiffeisen_xml",
    lines: [
      line("in", "12000.00", { counterpartyName: "Kupac d.o.o.", counterpartyAccount: "170-0000000012345-67", purpose: "Uplata po fakturi", creditReference: "97 INV-2026-0042", pays: "inv_42" }),
      line("in", "4800.00", { counterpartyName: "Treći d.o.o.", counterpartyAccount: "205-0000000054321-11", purpose: "Avans", suggest: [{ invoiceId: "inv_44", reason: "amount_company" }, { invoiceId: "inv_43", reason: "company" }] }),
      line("out", "3200.00", { counterpartyName: "Dobavljač a.d.", purpose: "Plaćanje robe", suggest: [{ invoiceId: "pur_17", reason: "amount" }] }),
      line("in", "0.00", { purpose: "Obaveštenje banke" }),
    ],
  },
  "izvod-13.pdf": {
    accountNumber: "160000000024681338",
    statementNumber: "13",
    statementDate: "2026-03-06",
    currency: "RSD",
    opening: "113600.00",
    closing: "119100.00",
    debit: "0.00",
    credit: "5500.00",
    status: "needs_review",
    issues: ["The lines add up to 5000.00 received; the statement says 5500.00."],
    format: "intesa_pdf",
    lines: [line("in", "5000.00", { counterpartyName: "Kupac d.o.o.", purpose: "Uplata", creditReference: "97 INV-2026-0043", pays: "inv_43" })],
  },
  "izvod-eur-3.xml": {
    accountNumber: "265000000000000104",
    statementNumber: "3",
    statementDate: "2026-03-05",
    currency: "EUR",
    opening: "2000.00",
    closing: "3500.00",
    debit: "0.00",
    credit: "1500.00",
    status: "ok",
    issues: [],
    format: "raiffeisen_xml",
    lines: [line("in", "1500.00", { counterpartyName: "Foreign GmbH", purpose: "Invoice 2026-7", creditReference: "INV-2026-0042" })],
  },
};

type Statement = Record<string, unknown> & { id: string; fileName: string; currency: string; status: string; createdAt: string; bankAccountId: string };
type Line = Record<string, unknown> & {
  id: string;
  statementId: string;
  direction: string;
  amount: string;
  matchStatus: string;
  matchSource: string | null;
  matchedInvoice: { invoiceId: string; documentNumber: string | null } | null;
  pays: string | null;
  suggest: { invoiceId: string; reason: string }[];
};

const STATEMENTS = "bankStatements";
const LINES = "bankStatementLines";
const INVOICES = "bankInvoices";

function statements(ctx: HandlerContext) {
  return ctx.store.collection<Statement>(STATEMENTS);
}
function lines(ctx: HandlerContext) {
  return ctx.store.collection<Line>(LINES);
}
export function invoices(ctx: HandlerContext): Map<string, BankInvoice> {
  const rows = ctx.store.collection<BankInvoice>(INVOICES);
  if (rows.size === 0) {
    for (const inv of BANK_INVOICES) {
      rows.set(inv.id, { ...inv });
    }
  }
  return rows;
}

const cents = (amount: string) => Math.round(Number(amount) * 100);
const money = (c: number) => (c / 100).toFixed(2);

function linesOf(ctx: HandlerContext, statementId: string): Line[] {
  return [...lines(ctx).values()].filter((l) => l.statementId === statementId).sort((a, b) => Number(a.position) - Number(b.position));
}

function lineView(ctx: HandlerContext, l: Line) {
  const inv = invoices(ctx);
  const suggestions = l.matchStatus === "unmatched"
    ? l.suggest.flatMap((s) => {
        const found = inv.get(s.invoiceId);
        const remaining = found ? cents(found.amount) - cents(found.paidAmount) : 0;
        return found && remaining > 0 ? [{ invoiceId: found.id, documentNumber: found.documentNumber, partnerName: found.partnerName, issuedAt: found.issuedAt, remaining: money(remaining), reason: s.reason }] : [];
      })
    : [];
  const { statementId: _s, pays: _p, suggest: _g, ...rest } = l;
  return { ...rest, suggestions } as never;
}

function statementView(ctx: HandlerContext, s: Statement) {
  const own = linesOf(ctx, s.id).filter((l) => cents(l.amount) !== 0);
  const matched = own.filter((l) => l.matchStatus !== "unmatched").length;
  return { ...s, transactionCount: linesOf(ctx, s.id).length, matchedCount: matched, unmatchedCount: own.length - matched } as never;
}

function statementOf(ctx: HandlerContext, id: string): Statement {
  return statements(ctx).get(id) ?? ctx.fail("NOT_FOUND");
}
function lineOf(ctx: HandlerContext, id: string): Line {
  return lines(ctx).get(id) ?? ctx.fail("NOT_FOUND");
}

function pay(ctx: HandlerContext, l: Line, invoiceId: string, source: "auto" | "manual"): void {
  const inv = invoices(ctx).get(invoiceId) ?? ctx.fail("NOT_FOUND", "Invoice not found.");
  inv.paidAmount = money(cents(inv.paidAmount) + cents(l.amount));
  l.matchStatus = "matched";
  l.matchSource = source;
  l.matchedInvoice = { invoiceId: inv.id, documentNumber: inv.documentNumber };
}

function unpay(ctx: HandlerContext, l: Line): void {
  const inv = l.matchedInvoice ? invoices(ctx).get(l.matchedInvoice.invoiceId) : undefined;
  if (inv) {
    inv.paidAmount = money(Math.max(0, cents(inv.paidAmount) - cents(l.amount)));
  }
  l.matchStatus = "unmatched";
  l.matchSource = null;
  l.matchedInvoice = null;
}

// Lines whose reference names one open invoice; statements in review or not in RSD are left alone.
function autoMatch(ctx: HandlerContext, s: Statement): number {
  if (s.currency !== "RSD" || s.status === "needs_review") {
    return 0;
  }
  let matched = 0;
  for (const l of linesOf(ctx, s.id)) {
    const inv = l.pays ? invoices(ctx).get(l.pays) : undefined;
    if (l.matchStatus === "unmatched" && inv && cents(inv.amount) > cents(inv.paidAmount)) {
      pay(ctx, l, inv.id, "auto");
      matched += 1;
    }
  }
  return matched;
}

function editable(ctx: HandlerContext): void {
  if (ctx.organisation === null) {
    ctx.fail("FORBIDDEN");
  }
}

export const statementHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  banking: {
    importBankStatement: (input, ctx) => {
      editable(ctx);
      const fixture = STATEMENT_FIXTURES[input.fileName];
      if (!fixture) {
        return ctx.refuse("The file is not a bank statement the service can read.");
      }
      const known = [...statements(ctx).values()].find((s) => s.fileName === input.fileName);
      if (known) {
        return { duplicate: true, autoMatched: 0, statement: statementView(ctx, known) };
      }
      const account = listAccounts(ctx).find((a) => a.accountNumber === fixture.accountNumber);
      if (!account) {
        return ctx.refuse("The statement's account is not one of your bank accounts.");
      }
      const previous = [...statements(ctx).values()].filter((s) => s.bankAccountId === account.id).map((s) => Number(s.statementNumber)).sort((a, b) => b - a)[0];
      const number = Number(fixture.statementNumber);
      const id = `bs_${statements(ctx).size + 1}_${fixture.statementNumber}`;
      const row: Statement = {
        id,
        bankAccountId: account.id,
        accountNumber: account.formatted,
        bankName: account.bankName,
        accountLabel: account.label,
        statementNumber: fixture.statementNumber,
        statementDate: fixture.statementDate,
        currency: fixture.currency,
        openingBalance: fixture.opening,
        closingBalance: fixture.closing,
        totalDebit: fixture.debit,
        totalCredit: fixture.credit,
        format: fixture.format,
        source: "upload",
        fileName: input.fileName,
        status: fixture.status,
        issues: fixture.issues,
        continuity: { gap: previous !== undefined && number - previous > 1 ? { from: previous + 1, to: number - 1 } : null, openingMismatch: null },
        createdAt: ctx.clock.now().toISOString(),
      };
      statements(ctx).set(id, row);
      fixture.lines.forEach((f, i) => {
        const lineId = `${id}_l${i + 1}`;
        lines(ctx).set(lineId, {
          id: lineId,
          statementId: id,
          position: i + 1,
          direction: f.direction,
          amount: f.amount,
          bookingDate: fixture.statementDate,
          valueDate: fixture.statementDate,
          counterpartyName: f.counterpartyName,
          counterpartyAccount: f.counterpartyAccount,
          paymentCode: f.direction === "in" ? "289" : "221",
          purpose: f.purpose,
          debitReference: null,
          creditReference: f.creditReference,
          bankReference: `${fixture.statementNumber}-${i + 1}`,
          matchStatus: "unmatched",
          matchSource: null,
          matchedInvoice: null,
          pays: f.pays ?? null,
          suggest: f.suggest ?? [],
        });
      });
      const autoMatched = autoMatch(ctx, row);
      return { duplicate: false, autoMatched, statement: statementView(ctx, row) };
    },
    listBankStatements: (input, ctx) => {
      const all = [...statements(ctx).values()]
        .filter((s) => !input.bankAccountId || s.bankAccountId === input.bankAccountId)
        .sort((a, b) => b.createdAt.localeCompare(a.createdAt) || b.id.localeCompare(a.id));
      const limit = Number(input.limit ?? 50);
      const offset = Number(input.offset ?? 0);
      return { items: all.slice(offset, offset + limit).map((s) => statementView(ctx, s)), total: all.length } as never;
    },
    getBankStatement: (input, ctx) => {
      const s = statementOf(ctx, input.id);
      return { ...(statementView(ctx, s) as object), transactions: linesOf(ctx, s.id).map((l) => lineView(ctx, l)) } as never;
    },
    deleteBankStatement: (input, ctx) => {
      editable(ctx);
      const s = statementOf(ctx, input.id);
      for (const l of linesOf(ctx, s.id)) {
        if (l.matchStatus === "matched") {
          unpay(ctx, l);
        }
        lines(ctx).delete(l.id);
      }
      statements(ctx).delete(s.id);
      return { success: true as const };
    },
    confirmBankStatement: (input, ctx) => {
      editable(ctx);
      const s = statementOf(ctx, input.id);
      if (s.status === "needs_review") {
        s.status = "reviewed";
      }
      const matched = autoMatch(ctx, s);
      return { matched, statement: statementView(ctx, s) };
    },
    autoMatchBankTransactions: (input, ctx) => {
      editable(ctx);
      const chosen = input.statementId ? [statementOf(ctx, input.statementId)] : [...statements(ctx).values()];
      return { matched: chosen.reduce((n, s) => n + autoMatch(ctx, s), 0) };
    },
    matchBankTransaction: (input, ctx) => {
      editable(ctx);
      const l = lineOf(ctx, input.id);
      const s = statementOf(ctx, l.statementId);
      if (s.currency !== "RSD" || s.status === "needs_review") {
        return ctx.refuse("Lines of this statement cannot be matched.");
      }
      if (l.matchStatus === "matched") {
        unpay(ctx, l);
      }
      pay(ctx, l, input.invoiceId, "manual");
      return lineView(ctx, l);
    },
    unmatchBankTransaction: (input, ctx) => {
      editable(ctx);
      const l = lineOf(ctx, input.id);
      if (l.matchStatus === "matched") {
        unpay(ctx, l);
      }
      return lineView(ctx, l);
    },
    ignoreBankTransaction: (input, ctx) => {
      editable(ctx);
      const l = lineOf(ctx, input.id);
      if (l.matchStatus === "matched") {
        unpay(ctx, l);
      }
      l.matchStatus = input.ignored ? "ignored" : "unmatched";
      return lineView(ctx, l);
    },
    listUnmatchedBankTransactions: (input, ctx) => {
      const term = (input.search ?? "").trim().toLowerCase();
      const all = [...statements(ctx).values()]
        .filter((s) => !input.bankAccountId || s.bankAccountId === input.bankAccountId)
        .flatMap((s) => linesOf(ctx, s.id).map((l) => ({ s, l })))
        .filter(({ l }) => l.matchStatus === "unmatched" && cents(l.amount) !== 0 && (!input.direction || l.direction === input.direction))
        .filter(({ l }) => term === "" || [l.counterpartyName, l.purpose, l.creditReference, l.amount].some((v) => typeof v === "string" && v.toLowerCase().includes(term)));
      const limit = Number(input.limit ?? 50);
      const offset = Number(input.offset ?? 0);
      const items = all.slice(offset, offset + limit).map(({ s, l }) => ({
        ...(lineView(ctx, l) as object),
        statement: { statementId: s.id, statementNumber: s.statementNumber, statementDate: s.statementDate, accountNumber: s.accountNumber, accountLabel: s.accountLabel },
      }));
      return { items, total: all.length } as never;
    },
  },
};

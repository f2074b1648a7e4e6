// The bank accounts and the statement inbox of the active organisation: the first account becomes
// the default, a second copy of a number is a conflict, and the default is neither deactivated nor
// removed. Numbers are normalised with the interface's own parser, as the service accepts the same forms.
import { bankNameForCode, formatBankAccountNumber, isBankAccountControlValid, parseBankAccountNumber } from "../../../src/banking/accountNumber";
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";

export interface StoredAccount {
  [key: string]: unknown;
  id: string;
  accountNumber: string;
  formatted: string;
  bankCode: string;
  bankName: string | null;
  label: string | null;
  currency: string;
  isDefault: boolean;
  isActive: boolean;
  controlDigitsValid: boolean;
  createdAt: string;
}

interface StoredInbox {
  [key: string]: unknown;
  id: "inbox";
  configured: boolean;
  address: string | null;
  allowedSenders: string[];
  bankSenders: string[];
  renewals: number;
}

export const ACCOUNT_COLLECTION = "bankAccounts";
const INBOX_COLLECTION = "statementInbox";
const BANK_SENDERS = ["Banca Intesa", "Raiffeisen banka", "ALTA banka"];

function accountsOf(ctx: HandlerContext): Map<string, StoredAccount> {
  return ctx.store.collection<StoredAccount>(ACCOUNT_COLLECTION);
}

// Default first, then by the order added.
export function listAccounts(ctx: HandlerContext): StoredAccount[] {
  const all = [...accountsOf(ctx).values()];
  return [...all.filter((a) => a.isDefault), ...all.filter((a) => !a.isDefault)];
}

function accountOf(ctx: HandlerContext, id: string): StoredAccount {
  return accountsOf(ctx).get(id) ?? ctx.fail("NOT_FOUND");
}

function inboxOf(ctx: HandlerContext): StoredInbox {
  const found = ctx.store.collection<StoredInbox>(INBOX_COLLECTION).get("inbox");
  return found ?? { id: "inbox", configured: true, address: null, allowedSenders: [], bankSenders: BANK_SENDERS, renewals: 0 };
}

function saveInbox(ctx: HandlerContext, inbox: StoredInbox) {
  ctx.store.collection<StoredInbox>(INBOX_COLLECTION).set("inbox", inbox);
  return { configured: inbox.configured, address: inbox.address, allowedSenders: inbox.allowedSenders, bankSenders: inbox.bankSenders };
}

function managers(ctx: HandlerContext): void {
  if (ctx.organisation === null || ctx.role === "member") {
    ctx.fail("FORBIDDEN");
  }
}

export const bankAccountHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  settings: {
    listBankAccounts: (_input, ctx) => ({ items: listAccounts(ctx) }),
    createBankAccount: (input, ctx) => {
      managers(ctx);
      const digits = parseBankAccountNumber(input.accountNumber);
      if (digits === null) {
        return ctx.refuse("Not a domestic account number.");
      }
      if (!isBankAccountControlValid(digits)) {
        return ctx.refuse("The control digits of the account do not match.");
      }
      const rows = accountsOf(ctx);
      if ([...rows.values()].some((a) => a.accountNumber === digits)) {
        return ctx.fail("CONFLICT");
      }
      const first = rows.size === 0;
      if (input.isDefault === true) {
        for (const a of rows.values()) {
          a.isDefault = false;
        }
      }
      const row: StoredAccount = {
        id: `ba_${rows.size + 1}_${digits.slice(3, 16)}`,
        accountNumber: digits,
        formatted: formatBankAccountNumber(digits),
        bankCode: digits.slice(0, 3),
        bankName: bankNameForCode(digits),
        label: input.label ?? null,
        currency: input.currency ?? "RSD",
        isDefault: first || input.isDefault === true,
        isActive: true,
        controlDigitsValid: true,
        createdAt: ctx.clock.now().toISOString(),
      };
      rows.set(row.id, row);
      return row;
    },
    updateBankAccount: (input, ctx) => {
      managers(ctx);
      const row = accountOf(ctx, input.id);
      if (row.isDefault && input.isActive === false) {
        return ctx.refuse("The default account cannot be deactivated.");
      }
      if (input.label !== undefined) {
        row.label = input.label ?? null;
      }
      row.currency = input.currency ?? row.currency;
      row.isActive = input.isActive ?? row.isActive;
      return row;
    },
    setDefaultBankAccount: (input, ctx) => {
      managers(ctx);
      const row = accountOf(ctx, input.id);
      for (const a of accountsOf(ctx).values()) {
        a.isDefault = a.id === row.id;
      }
      row.isActive = true;
      return row;
    },
    deleteBankAccount: (input, ctx) => {
      managers(ctx);
      const row = accountOf(ctx, input.id);
      if (row.isDefault) {
        return ctx.refuse("The default account cannot be removed.");
      }
      accountsOf(ctx).delete(row.id);
      return { success: true as const };
    },
  },
  banking: {
    getBankStatementInbox: (_input, ctx) => saveInbox(ctx, inboxOf(ctx)),
    renewBankStatementInboxAddress: (_input, ctx) => {
      managers(ctx);
      const inbox = inboxOf(ctx);
      if (!inbox.configured) {
        return ctx.refuse("Receiving statements by email is not set up.");
      }
      const renewals = inbox.renewals + 1;
      const slug = (ctx.organisation?.id ?? "org").toLowerCase().replace(/[^a-z0-9]/g, "");
      return saveInbox(ctx, { ...inbox, renewals, address: `izvodi-${slug}-${renewals}@statements.torvik.test` });
    },
    updateBankStatementInboxSenders: (input, ctx) => {
      managers(ctx);
      return saveInbox(ctx, { ...inboxOf(ctx), allowedSenders: input.allowedSenders });
    },
  },
};

// Which payment lists a fiscal receipt may carry, and how an advance's payments are brought down to
// its total.
import { moneyRound, paymentsSum, type Payment } from "./money";

export const PAYMENT_TYPES = { other: 0, cash: 1, card: 2, check: 3, wireTransfer: 4, voucher: 5, mobileMoney: 6 } as const;
export const ALL_PAYMENT_TYPES = [0, 1, 2, 3, 4, 5, 6] as const;
// The organisation's restricted set.
export const RESTRICTED_PAYMENT_TYPES = [0, 1, 4, 5] as const;
// Shown after "show more", in this order.
export const SHOWN_ORDER = [1, 3, 2, 4, 5, 6, 0] as const;
// An advance's excess is taken from these first, in this order.
const CAP_ORDER = [1, 3, 2, 4, 5, 6, 0];

export const PAYMENT_TYPE_KEYS: Record<number, string> = {
  0: "other",
  1: "cash",
  2: "card",
  3: "check",
  4: "wireTransfer",
  5: "voucher",
  6: "mobileMoney",
};

// An advance sale: invoice type 4 with the transaction type missing or 0.
export function isAdvanceSale(invoiceType: unknown, transactionType: unknown): boolean {
  const tt = transactionType === undefined || transactionType === null || transactionType === "" ? 0 : Number(transactionType);
  return Number(invoiceType) === 4 && tt === 0;
}

export function paymentsAcceptable(total: number, payments: readonly Payment[], advance: boolean): boolean {
  if (total <= 0.01) {
    return true;
  }
  const paid = payments.filter((p) => p.amount > 0);
  const s = paymentsSum(paid);
  if (advance) {
    return s > 0.01 && s <= total + 0.01;
  }
  return paid.length > 0 && s + 0.01 >= total;
}

// The excess over the total comes off cash first, then check, card, wire transfer, voucher,
// mobile money, other and any other type; each loses at most its own amount.
export function capAdvancePayments(total: number, payments: readonly Payment[]): Payment[] {
  const out = payments.filter((p) => p.amount > 0).map((p) => ({ ...p }));
  let excess = moneyRound(paymentsSum(out) - total);
  if (excess <= 0.01) {
    return out;
  }
  const order = [...CAP_ORDER, ...out.map((p) => p.paymentType).filter((t) => !CAP_ORDER.includes(t))];
  for (const type of order) {
    for (const p of out) {
      if (excess <= 0 || p.paymentType !== type) {
        continue;
      }
      const take = Math.min(p.amount, excess);
      p.amount = moneyRound(p.amount - take);
      excess = moneyRound(excess - take);
    }
  }
  return out.filter((p) => p.amount > 0.01);
}

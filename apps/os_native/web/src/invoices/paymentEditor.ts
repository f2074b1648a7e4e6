// The payment editor's arithmetic: which types it offers and shows, the remainder and "all"
// buttons, the partial-mode limit, the summary line and the list it puts into paymentsJson.
import { moneyRound, paymentAmount, paymentsSum, type Payment } from "./money";
import { ALL_PAYMENT_TYPES, capAdvancePayments, RESTRICTED_PAYMENT_TYPES, SHOWN_ORDER } from "./payments";

export type Amounts = Readonly<Record<number, string>>;
export interface ExtraLine {
  id: string;
  type: string;
  amount: string;
}

export function allowedTypes(restricted: boolean): number[] {
  return [...(restricted ? RESTRICTED_PAYMENT_TYPES : ALL_PAYMENT_TYPES)];
}

// Cash and card, or every allowed type after "show more" or once one of the others holds an amount.
export function shownTypes(allowed: readonly number[], showMore: boolean, amounts: Amounts): number[] {
  const more = showMore || [0, 3, 4, 5, 6].some((t) => paymentAmount(amounts[t]) > 0);
  const order = more ? SHOWN_ORDER : [1, 2];
  return order.filter((t) => allowed.includes(t));
}

function extrasSum(extras: readonly ExtraLine[]): number {
  return extras.reduce((s, l) => s + paymentAmount(l.amount), 0);
}

// This type set to what the others, extra lines included, leave of the total.
export function remainderFor(total: number, amounts: Amounts, extras: readonly ExtraLine[], type: number): number {
  const others = Object.entries(amounts).reduce((s, [t, a]) => (Number(t) === type ? s : s + paymentAmount(a)), 0);
  return moneyRound(Math.max(0, total - others - extrasSum(extras)));
}

// Every type cleared but this one, which takes the total less the extra lines; null when that is 0.
export function allFor(total: number, extras: readonly ExtraLine[], type: number): Record<number, string> | null {
  const value = moneyRound(Math.max(0, total - extrasSum(extras)));
  return value > 0 ? { [type]: value.toFixed(2) } : null;
}

// Partial mode: a type holds at most what the other types leave of the remaining amount.
export function partialLimit(remaining: number, amounts: Amounts, type: number): number {
  const others = Object.entries(amounts).reduce((s, [t, a]) => (Number(t) === type ? s : s + paymentAmount(a)), 0);
  return moneyRound(Math.max(0, remaining - others));
}

// A field left: 2 decimals, empty when 0.
export function blurText(text: string): string {
  const v = paymentAmount(text);
  return v > 0 ? v.toFixed(2) : "";
}

export function paymentList(amounts: Amounts, extras: readonly ExtraLine[], total: number, partial: boolean): Payment[] {
  const list: Payment[] = [];
  for (const [type, text] of Object.entries(amounts)) {
    const amount = paymentAmount(text);
    if (amount > 0) {
      list.push({ paymentType: Number(type), amount });
    }
  }
  for (const line of extras) {
    const amount = paymentAmount(line.amount);
    if (amount > 0) {
      list.push({ paymentType: Number(line.type), amount });
    }
  }
  return partial ? capAdvancePayments(total, list) : list;
}

export type SummaryKind = "change" | "remaining" | "unpaid";

export function paymentSummary(total: number, payments: readonly Payment[], partial: boolean): { allocated: number; kind: SummaryKind; value: number } {
  const allocated = paymentsSum(payments);
  if (payments.length === 0) {
    return { allocated, kind: partial ? "unpaid" : "remaining", value: moneyRound(total) };
  }
  if (partial) {
    return { allocated, kind: "unpaid", value: moneyRound(Math.max(0, total - allocated)) };
  }
  if (allocated > total + 0.01) {
    return { allocated, kind: "change", value: moneyRound(allocated - total) };
  }
  return { allocated, kind: "remaining", value: moneyRound(Math.max(0, total - allocated)) };
}

// An existing invoice's payments as the editor's texts.
export function amountsOf(payments: readonly Payment[] | null | undefined): Record<number, string> {
  const out: Record<number, string> = {};
  for (const p of payments ?? []) {
    if (p.amount > 0) {
      out[p.paymentType] = moneyRound((paymentAmount(out[p.paymentType]) || 0) + p.amount).toFixed(2);
    }
  }
  return out;
}

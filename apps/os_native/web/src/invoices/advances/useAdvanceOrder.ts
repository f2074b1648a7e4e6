// The advance branch of the fiscal form: which order the advance is paid on (none: a new order made
// from the lines), that order's lines in place of the form's, and the amount the payments may
// cover. Choosing an order by hand clears the lines and payments entered so far; the one automatic
// choice (an order the form was opened for) is ignored once anything was entered.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";

import { api } from "../../app/services";
import { queryKey } from "../../contract/client";
import type { FormLine } from "../lines";
import { advanceCover } from "./issue";
import { moneyRound, parseNumber } from "../money";
import type { OrderDetail } from "./settle";

export function orderLines(order: Pick<OrderDetail, "items">): FormLine[] {
  return order.items.map((i) => ({
    id: i.id,
    productId: i.productId ?? "",
    gtin: i.gtin ?? "",
    itemName: i.itemName,
    quantity: String(parseNumber(i.quantity)),
    unitPrice: String(parseNumber(i.unitPrice)),
    discountPercent: parseNumber(i.discountPercent) > 0 ? String(parseNumber(i.discountPercent)) : "",
    totalAmount: moneyRound(parseNumber(i.totalAmount)).toFixed(2),
    tax: i.taxLabel,
    unit: "",
  }));
}

export interface AdvanceOrderState {
  // "" for a new order.
  orderId: string;
  order: OrderDetail | null;
  linesLocked: boolean;
  // What the payments may add up to.
  cover: (formTotal: number) => number;
  choose: (orderId: string, options: { auto: boolean }) => void;
}

export function useAdvanceOrder(state: {
  active: boolean;
  hasEntries: boolean;
  clearEntries: () => void;
  setLines: (lines: FormLine[]) => void;
}): AdvanceOrderState {
  const [orderId, setOrderId] = useState("");
  const detail = useQuery({
    queryKey: queryKey("pos.getAdvanceOrder", { id: orderId }),
    queryFn: () => api.pos.getAdvanceOrder({ id: orderId }),
    enabled: state.active && orderId !== "",
  });
  const order = state.active && orderId !== "" ? (detail.data ?? null) : null;
  const setLines = useRef(state.setLines);
  setLines.current = state.setLines;
  useEffect(() => {
    if (order) {
      setLines.current(orderLines(order));
    }
  }, [order]);
  return {
    orderId,
    order,
    linesLocked: state.active && orderId !== "",
    cover: (formTotal) => advanceCover(orderId !== "" ? (order?.remaining ?? 0) : null, formTotal),
    choose: (id, { auto }) => {
      if (auto && state.hasEntries) {
        return;
      }
      state.clearEntries();
      setOrderId(id);
    },
  };
}

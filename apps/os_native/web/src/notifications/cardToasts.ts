// The toast a card event gives: one toast id for all three, so a new event replaces the last one
// instead of piling up; the removal stays until dismissed, since signing is off until the card is back.
import type { CardStatusEvent } from "../bridge/events";

export const CARD_TOAST_ID = "lpfr-card-status";

export interface CardToast {
  kind: "success" | "info" | "warning";
  key: "fiscalization.cardReconnected" | "fiscalization.cardInserted" | "fiscalization.cardRemoved";
  options: { id: string; duration?: number; closeButton?: boolean };
}

export function cardToast(status: Pick<CardStatusEvent, "cardPresent" | "reconnected">): CardToast {
  if (status.cardPresent) {
    return status.reconnected
      ? { kind: "success", key: "fiscalization.cardReconnected", options: { id: CARD_TOAST_ID } }
      : { kind: "info", key: "fiscalization.cardInserted", options: { id: CARD_TOAST_ID } };
  }
  return { kind: "warning", key: "fiscalization.cardRemoved", options: { id: CARD_TOAST_ID, duration: Number.POSITIVE_INFINITY, closeButton: true } };
}

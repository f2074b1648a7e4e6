// The one action a narrow-screen card of the invoice list offers beside opening the document: send a
// final sale to SEF, fiscalize a receipt draft, or issue a copy of a signed receipt.
import { useState } from "react";

import { api } from "../../app/services";
import { useOffline } from "../../core/useOffline";
import { fiscalActions, toastNotices } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { isSefSubmitted } from "../list/badges";
import { sefSendDeps } from "../standard/sefServices";
import { sendInvoiceToSef } from "../standard/sendToSef";
import { normaliseKind } from "./rules";
import { refreshInvoices } from "./services";

export interface CardRow {
  id: string;
  direction: string;
  state: string;
  processingKind?: string | undefined;
  recordKind?: string | undefined;
  fiscalStatus?: string | null | undefined;
  efakturaStatus?: string | null | undefined;
  buyerTin?: string | null | undefined;
}

export type CardAction = "sendToSef" | "fiscalize" | "copy" | null;

export function cardAction(row: CardRow): CardAction {
  if (row.direction === "purchase" || row.recordKind === "fiscal_operation") {
    return null;
  }
  const kind = normaliseKind(row.processingKind);
  if (kind === "fiscalization") {
    if (row.state === "draft") {
      return "fiscalize";
    }
    return row.state === "final" && (row.fiscalStatus === "fiscalized" || row.fiscalStatus === "success") ? "copy" : null;
  }
  const sendable = kind === "efaktura" || Boolean(row.buyerTin);
  return row.state === "final" && sendable && !isSefSubmitted(row.efakturaStatus) ? "sendToSef" : null;
}

const LABELS: Record<NonNullable<CardAction>, string> = { sendToSef: "actions.sendToSef", fiscalize: "actions.fiscalizeReceipt", copy: "actions.copy" };

export function CardActionButton({ row }: { row: CardRow }) {
  const t = useTranslations("pos");
  const offline = useOffline();
  const [busy, setBusy] = useState(false);
  const action = cardAction(row);
  if (!action || offline) {
    return null;
  }
  const run = async () => {
    setBusy(true);
    try {
      if (action === "sendToSef") {
        await sendInvoiceToSef(row.id, sefSendDeps());
      } else if (action === "copy") {
        await fiscalActions().run("copy", row.id);
      } else {
        // A draft is issued first; the fiscal runner then signs it with its own notices.
        const done = await api.pos.finalizeInvoice({ id: row.id, processingKind: "fiscalization" }).then(
          (answer) => answer.success || (answer.error?.message ?? "").includes("Current state: final"),
          () => false,
        );
        if (!done) {
          toastNotices.error(t("invoices.toastFinalizeFailed"));
          return;
        }
        await fiscalActions().run("fiscalize", row.id);
      }
    } finally {
      setBusy(false);
      refreshInvoices();
    }
  };
  return (
    <button type="button" className="btn invoice-card-action" disabled={busy} onClick={() => void run()} data-card-action={action}>
      {t(LABELS[action])}
    </button>
  );
}

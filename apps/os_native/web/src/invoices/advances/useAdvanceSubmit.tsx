// "Save" and "process" of the fiscal form for a new advance: the request and its refusals, the
// issue with the device check, and afterwards the advances list, or first the offer to settle an
// order the advance has paid in full. An advance sale a failed press made is fiscalized by the
// next press rather than issued again.
import { useNavigate } from "@tanstack/react-router";
import { Dialog } from "radix-ui";
import { useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import type { BlockReason } from "../../fiscal/deviceStatus";
import { useTranslations } from "../../i18n/MessageProvider";
import { buildAdvanceRequest, issueAdvance, type IssuedAdvance } from "./issue";
import { processDeps, refreshAdvances } from "./services";

// What the advances list reads from the navigation that opened it.
export interface AdvancesNavigationState {
  settleAdvanceOrderId?: string;
  advanceOrderId?: string;
}

export function useAdvanceSubmit(ctx: {
  block: () => BlockReason | null;
  setError: (error: { key?: string; text?: string } | null) => void;
  setSubmitting: (on: boolean) => void;
  askPin: () => void;
}): { submit: (form: FormData) => Promise<void>; dialog: ReactNode } {
  const t = useTranslations("pos");
  const navigate = useNavigate();
  const issued = useRef<IssuedAdvance | null>(null);
  const [offer, setOffer] = useState<string | null>(null);
  const toList = (state: AdvancesNavigationState = {}) => void navigate({ to: "/pos/invoices", search: { documentKind: "advance" }, state: state as never });

  const submit = async (form: FormData) => {
    ctx.setError(null);
    const built = buildAdvanceRequest(form);
    if (!built.ok) {
      ctx.setError({ key: built.error });
      return;
    }
    ctx.setSubmitting(true);
    try {
      const outcome = await issueAdvance(
        built.request,
        {
          ...processDeps,
          createAdvanceOrder: (input) => api.pos.createAdvanceOrder(input),
          issueAdvance: (input) => api.pos.issueAdvance(input),
          getAdvanceOrder: (input) => api.pos.getAdvanceOrder(input),
          block: ctx.block,
        },
        issued.current,
      );
      if (!outcome.ok && "pinRequired" in outcome) {
        ctx.askPin();
        return;
      }
      if (!outcome.ok) {
        issued.current = outcome.issued ?? issued.current;
        ctx.setError(outcome.error.key || outcome.error.text ? outcome.error : null);
        return;
      }
      issued.current = null;
      void refreshAdvances();
      if (outcome.kind === "order-created") {
        toast.success(t("advances.orderSaved"));
        toList();
      } else if (outcome.kind === "saved") {
        toast.success(t("advances.advanceSaved"));
        toList();
      } else if (outcome.fullyPaid) {
        setOffer(outcome.issued.orderId);
      } else {
        toList();
      }
    } finally {
      ctx.setSubmitting(false);
    }
  };

  const dialog = (
    <Dialog.Root open={offer !== null} onOpenChange={(open) => !open && offer !== null && (setOffer(null), toList())}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-settle-offer="">
          <Dialog.Title className="dialog-title">{t("advances.settleOfferTitle")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{t("advances.settleOfferDescription")}</Dialog.Description>
          <div className="dialog-buttons">
            <button
              type="button"
              className="btn"
              onClick={() => {
                setOffer(null);
                toList();
              }}
            >
              {t("advances.settleOfferLater")}
            </button>
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                const id = offer;
                setOffer(null);
                toList(id ? { settleAdvanceOrderId: id } : {});
              }}
            >
              {t("advances.settleOfferNow")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
  return { submit, dialog };
}

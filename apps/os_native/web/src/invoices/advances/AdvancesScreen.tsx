// The fiscal receipts screen's two tabs, receipts and advances, as links between the two kinds of
// the invoices address; and the advances tab on its own page until the invoice list hosts it.
import "./advances.css";

import { Link, useNavigate, useRouterState } from "@tanstack/react-router";
import { useCallback } from "react";

import { useTranslations } from "../../i18n/MessageProvider";
import { AdvancesTab } from "./AdvancesTab";
import type { AdvancesNavigationState } from "./useAdvanceSubmit";

export function FiscalTabs({ current }: { current: "fiscal" | "advance" }) {
  const t = useTranslations("pos");
  return (
    <nav className="fiscal-tabs" aria-label={t("advances.tabsLabel")} data-fiscal-tabs="">
      <Link to="/pos/invoices" search={{ direction: "sales", documentKind: "fiscal" }} aria-current={current === "fiscal" ? "page" : undefined} data-tab="fiscal">
        {t("advances.tabReceipts")}
      </Link>
      <Link to="/pos/invoices" search={{ direction: "sales", documentKind: "advance" }} aria-current={current === "advance" ? "page" : undefined} data-tab="advance">
        {t("advances.tabAdvances")}
      </Link>
    </nav>
  );
}

export function AdvancesScreen() {
  const navigate = useNavigate();
  const settleOrderId = useRouterState({ select: (s) => (s.location.state as AdvancesNavigationState | undefined)?.settleAdvanceOrderId ?? null });
  const create = (orderId?: string) =>
    void navigate({ to: "/pos/invoices", search: { new: "1", documentKind: "advance" }, state: (orderId ? { advanceOrderId: orderId } : {}) as never });
  // The settle asked for is taken once: the address keeps no trace of it.
  const consumed = useCallback(() => void navigate({ to: "/pos/invoices", search: (prev: object) => prev, state: {} as never, replace: true } as never), [navigate]);
  return (
    <div className="page advances-page" data-advances-page="">
      <FiscalTabs current="advance" />
      <AdvancesTab onCreateAdvance={create} settleOrderId={settleOrderId} onSettleConsumed={consumed} />
    </div>
  );
}

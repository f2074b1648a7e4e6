// One statement from the right: its figures, the continuity and currency notes, the review
// confirmation of a statement that does not add up, and every line with its match controls.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { X } from "lucide-react";
import { Dialog } from "radix-ui";
import { toast } from "sonner";

import { api } from "../app/services";
import { Banner } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { LineSummary, MATCH_GROUPS, MatchControls } from "./LineParts";
import { messageOf, refreshGroups } from "./refresh";
import { continuityMessage } from "./statements";
import { useShow } from "./useShow";

export function StatementSheet(props: { id: string | null; onClose: () => void }) {
  const t = useTranslations("pos");
  const common = useTranslations("common");
  const client = useQueryClient();
  const show = useShow();
  const statement = useQuery({ queryKey: queryKey("banking.getBankStatement", { id: props.id }), queryFn: () => api.banking.getBankStatement({ id: props.id ?? "" }), enabled: props.id !== null });
  const s = props.id !== null ? statement.data : undefined;
  const run = useMutation({
    mutationFn: async (work: () => Promise<number>) => work(),
    onSuccess: (count) => {
      void refreshGroups(client, MATCH_GROUPS);
      toast.success(t("bankStatements.rematched", { count }));
    },
    onError: (error) => toast.error(`${t("bankStatements.matchError")}: ${messageOf(error)}`),
  });

  const label = s ? t("bankStatements.sheetTitle", { number: s.statementNumber, date: show.date(s.statementDate) }) : "";
  const review = s?.status === "needs_review";
  const rsd = s?.currency === "RSD";
  const continuity = s ? continuityMessage(s, show.date) : null;
  const figure = (name: string, value: string | null) => (
    <div className="figure">
      <span className="muted">{t(`bankStatements.${name}`)}</span>
      <strong>{show.amount(value)}</strong>
    </div>
  );

  return (
    <Dialog.Root open={props.id !== null} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="sheet-overlay" />
        <Dialog.Content className="side-sheet statement-sheet" data-statement-sheet={s?.status ?? ""}>
          <Dialog.Title className="dialog-title">{label}</Dialog.Title>
          <Dialog.Description className="dialog-description mono">
            {s ? `${s.accountNumber}${s.bankName ? ` · ${s.bankName}` : ""}` : ""}
          </Dialog.Description>
          {statement.isError ? <Banner tone="bad">{messageOf(statement.error)}</Banner> : null}
          {s ? (
            <div className="sheet-body">
              <div className="figures">
                {figure("opening", s.openingBalance)}
                {figure("paidOut", s.totalDebit)}
                {figure("received", s.totalCredit)}
                {figure("closing", s.closingBalance)}
              </div>
              <div className="match-summary">
                <span>{t("bankStatements.matchSummary", { matched: s.matchedCount, open: s.unmatchedCount })}</span>
                {s.unmatchedCount > 0 && !review && rsd ? (
                  <button type="button" className="btn sm" disabled={run.isPending} onClick={() => run.mutate(async () => (await api.banking.autoMatchBankTransactions({ statementId: s.id })).matched)}>
                    {t("bankStatements.rematch")}
                  </button>
                ) : null}
              </div>
              {continuity ? (
                <Banner tone="warn">
                  <div>{t(continuity.key, continuity.values)}</div>
                  <div>{t("bankStatements.continuityHint")}</div>
                </Banner>
              ) : null}
              {!rsd ? (
                <Banner tone="info">
                  <span data-foreign-currency="">{t("bankStatements.foreignCurrency", { currency: s.currency })}</span>
                </Banner>
              ) : null}
              {review ? (
                <Banner tone="bad">
                  {s.issues.map((issue) => (
                    <div key={issue} className="text-error">
                      {issue}
                    </div>
                  ))}
                  <div>{t("bankStatements.reviewHint")}</div>
                  <div>
                    <button type="button" className="btn primary sm" disabled={run.isPending} onClick={() => run.mutate(async () => (await api.banking.confirmBankStatement({ id: s.id })).matched)}>
                      {t("bankStatements.confirmLines")}
                    </button>
                  </div>
                </Banner>
              ) : s.issues.length > 0 ? (
                <div className="muted">
                  {t("bankStatements.reviewedNote")}
                  {s.issues.map((issue) => (
                    <div key={issue}>{issue}</div>
                  ))}
                </div>
              ) : null}
              <ol className="statement-lines">
                {s.transactions.map((line) => (
                  <li key={line.id}>
                    <LineSummary line={line} leading={<span className="line-position muted">{line.position}</span>} />
                    <div className="line-controls">
                      <MatchControls line={line} matching={rsd && !review} />
                    </div>
                  </li>
                ))}
              </ol>
            </div>
          ) : null}
          <Dialog.Close className="icon-button dialog-close" aria-label={common("buttons.close")}>
            <X size={16} aria-hidden="true" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

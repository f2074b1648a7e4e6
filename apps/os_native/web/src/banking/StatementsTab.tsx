// The statements, newest first, a page at a time: a table on wide screens, one button a statement
// on narrow ones; each opens its sheet. Delete asks first.
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { useNarrow } from "../app/shell/useNarrow";
import { PaginationBar } from "../blocks/DataTable";
import { clampPageIndex } from "../blocks/paging";
import { Badge, Banner, EmptyState } from "../blocks/parts";
import type { BankStatement } from "../contract/banking";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { ConfirmDialog } from "../settings/SaveBar";
import { MATCH_GROUPS } from "./LineParts";
import { messageOf, refreshGroups } from "./refresh";
import { continuityMessage, STATEMENT_PAGE_SIZES, statementLabel } from "./statements";
import { useShow } from "./useShow";

export function StatementsTab(props: { onOpen: (id: string) => void }) {
  const t = useTranslations("pos");
  const common = useTranslations("common");
  const client = useQueryClient();
  const show = useShow();
  const narrow = useNarrow();
  const [page, setPage] = useState({ index: 0, size: 20 as number });
  const [deleting, setDeleting] = useState<BankStatement | null>(null);
  const input = { limit: page.size, offset: page.index * page.size };
  const list = useQuery({ queryKey: queryKey("banking.listBankStatements", input), queryFn: () => api.banking.listBankStatements(input), placeholderData: keepPreviousData });
  const total = list.data?.total ?? 0;
  useEffect(() => {
    if (list.data && !list.isPlaceholderData) {
      const kept = clampPageIndex(page.index, page.size, list.data.total);
      if (kept !== page.index) {
        setPage((p) => ({ ...p, index: kept }));
      }
    }
  }, [list.data, list.isPlaceholderData, page.index, page.size]);

  const remove = useMutation({
    mutationFn: (id: string) => api.banking.deleteBankStatement({ id }),
    onSuccess: () => {
      setDeleting(null);
      void refreshGroups(client, MATCH_GROUPS);
      toast.success(t("bankStatements.deleted"));
    },
    onError: (error) => toast.error(`${t("bankStatements.deleteError")}: ${messageOf(error)}`),
  });

  const label = (s: BankStatement) => statementLabel(s, t, show.date);
  const checkBadges = (s: BankStatement) => {
    const continuity = continuityMessage(s, show.date);
    return (
      <span className="badges">
        <span title={s.issues.join("\n") || undefined}>
          {s.status === "ok" ? <Badge variant="ok">{t("bankStatements.statusOk")}</Badge> : s.status === "reviewed" ? <Badge variant="neu">{t("bankStatements.statusReviewed")}</Badge> : <Badge variant="bad">{t("bankStatements.statusNeedsReview")}</Badge>}
        </span>
        {continuity ? (
          <span title={t(continuity.key, continuity.values)}>
            <Badge variant="warn">{s.continuity.gap ? t("bankStatements.continuityBadgeMissing") : t("bankStatements.continuityBadgeOpening")}</Badge>
          </span>
        ) : null}
      </span>
    );
  };
  const matchBadge = (s: BankStatement) => (s.unmatchedCount === 0 ? <Badge variant="secondary">{t("bankStatements.allMatched")}</Badge> : <Badge variant="warn">{t("bankStatements.toMatch", { count: s.unmatchedCount })}</Badge>);

  if (list.isError) {
    return (
      <Banner tone="bad">
        {t("bankStatements.loadError")}: {messageOf(list.error)}
      </Banner>
    );
  }
  const items = list.data?.items ?? [];
  if (list.data && items.length === 0 && total === 0) {
    return <EmptyState title={t("bankStatements.empty")} />;
  }
  return (
    <div className="statements" data-statements="">
      {narrow ? (
        <div className="statement-cards">
          {items.map((s) => (
            <button key={s.id} type="button" className="statement-card" onClick={() => props.onOpen(s.id)} data-statement={s.id}>
              <span className="statement-card-head">
                <strong>{label(s)}</strong>
                {checkBadges(s)}
              </span>
              <span className="muted">{s.accountLabel ?? s.bankName ?? s.accountNumber}</span>
              <span className="statement-card-foot">
                {matchBadge(s)}
                <span>
                  −{show.amount(s.totalDebit)} +{show.amount(s.totalCredit)}
                </span>
              </span>
            </button>
          ))}
        </div>
      ) : (
        <div className="table-scroll">
          <table>
            <thead>
              <tr>
                <th>{t("bankStatements.date")}</th>
                <th>{t("bankStatements.number")}</th>
                <th>{t("bankStatements.account")}</th>
                <th className="num">{t("bankStatements.paidOut")}</th>
                <th className="num">{t("bankStatements.received")}</th>
                <th className="num">{t("bankStatements.closing")}</th>
                <th className="num">{t("bankStatements.lines")}</th>
                <th>{t("bankStatements.status")}</th>
                <th>{t("bankStatements.matching")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((s) => (
                <tr key={s.id} className="clickable" onClick={() => props.onOpen(s.id)} data-statement={s.id}>
                  <td>{show.date(s.statementDate)}</td>
                  <td>{s.statementNumber}</td>
                  <td>
                    <div>{[s.accountLabel, s.bankName].filter(Boolean).join(" · ") || s.accountNumber}</div>
                    <div className="mono muted">{s.accountNumber}</div>
                  </td>
                  <td className="num">{show.amount(s.totalDebit)}</td>
                  <td className="num">{show.amount(s.totalCredit)}</td>
                  <td className="num">{show.amount(s.closingBalance)}</td>
                  <td className="num">{s.transactionCount}</td>
                  <td>{checkBadges(s)}</td>
                  <td>{matchBadge(s)}</td>
                  <td>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t("bankStatements.delete")}
                      onClick={(e) => {
                        e.stopPropagation();
                        setDeleting(s);
                      }}
                    >
                      <Trash2 size={14} aria-hidden="true" />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {total > 20 ? <PaginationBar pageIndex={page.index} pageSize={page.size} total={total} sizes={STATEMENT_PAGE_SIZES} onChange={(index, size) => setPage({ index, size })} /> : null}
      <ConfirmDialog
        open={deleting !== null}
        title={deleting ? t("bankStatements.deleteTitle", { statement: label(deleting) }) : ""}
        description={t("bankStatements.deleteConfirm")}
        stay={common("buttons.cancel")}
        go={t("bankStatements.delete")}
        onStay={() => setDeleting(null)}
        onGo={() => deleting && remove.mutate(deleting.id)}
      />
    </div>
  );
}

// Every line not yet connected to an invoice, across statements: by direction, account and search,
// a page at a time, each with its match controls and a link to its statement.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { api } from "../app/services";
import { PaginationBar } from "../blocks/DataTable";
import { useDebounced } from "../blocks/debounce";
import { clampPageIndex } from "../blocks/paging";
import { Banner, EmptyState, SegmentedControl } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { LineSummary, MatchControls } from "./LineParts";
import { messageOf } from "./refresh";
import { MATCH_PAGE_SIZES } from "./statements";
import { useShow } from "./useShow";

type Direction = "in" | "out" | "all";

export function MatchTab(props: { onOpen: (statementId: string) => void }) {
  const t = useTranslations("pos");
  const show = useShow();
  const [direction, setDirection] = useState<Direction>("in");
  const [account, setAccount] = useState("");
  const [text, setText] = useState("");
  const search = useDebounced(text.trim());
  const [page, setPage] = useState({ index: 0, size: 20 as number });
  useEffect(() => setPage((p) => ({ ...p, index: 0 })), [direction, account, search]);
  const accounts = useQuery({ queryKey: queryKey("settings.listBankAccounts", {}), queryFn: () => api.settings.listBankAccounts({}) });
  const input = {
    ...(direction === "all" ? {} : { direction }),
    ...(account ? { bankAccountId: account } : {}),
    ...(search ? { search } : {}),
    limit: page.size,
    offset: page.index * page.size,
  };
  const list = useQuery({ queryKey: queryKey("banking.listUnmatchedBankTransactions", input), queryFn: () => api.banking.listUnmatchedBankTransactions(input), placeholderData: keepPreviousData });
  useEffect(() => {
    if (list.data && !list.isPlaceholderData) {
      const kept = clampPageIndex(page.index, page.size, list.data.total);
      if (kept !== page.index) {
        setPage((p) => ({ ...p, index: kept }));
      }
    }
  }, [list.data, list.isPlaceholderData, page.index, page.size]);

  const all = accounts.data?.items ?? [];
  const filtered = search !== "" || direction !== "in" || account !== "";
  return (
    <div className="match-tab" data-match-tab="">
      <p className="muted">{t("bankStatements.match.description")}</p>
      <div className="match-filters">
        <SegmentedControl<Direction>
          value={direction}
          onChange={setDirection}
          options={[
            { value: "in", label: t("bankStatements.match.received") },
            { value: "out", label: t("bankStatements.match.paidOut") },
            { value: "all", label: t("bankStatements.match.all") },
          ]}
        />
        {all.length > 1 ? (
          <select value={account} onChange={(e) => setAccount(e.target.value)} aria-label={t("bankStatements.account")}>
            <option value="">{t("bankStatements.match.allAccounts")}</option>
            {all.map((a) => (
              <option key={a.id} value={a.id}>
                {a.label ?? a.bankName ?? a.formatted} {a.formatted}
              </option>
            ))}
          </select>
        ) : null}
        <input type="search" value={text} placeholder={t("bankStatements.match.search")} aria-label={t("bankStatements.match.search")} onChange={(e) => setText(e.target.value)} />
      </div>
      {list.isError ? (
        <Banner tone="bad">
          {t("bankStatements.match.loadError")}: {messageOf(list.error)}
        </Banner>
      ) : list.data && list.data.total === 0 ? (
        <EmptyState title={filtered ? t("bankStatements.match.noResults") : t("bankStatements.match.empty")} />
      ) : (
        <ol className="statement-lines">
          {(list.data?.items ?? []).map((line) => (
            <li key={line.id}>
              <LineSummary
                line={line}
                underDate={
                  <button type="button" className="btn link" onClick={() => props.onOpen(line.statement.statementId)}>
                    {t("bankStatements.statementLabel", { number: line.statement.statementNumber, date: show.date(line.statement.statementDate) })}
                  </button>
                }
              />
              <div className="line-controls">
                <MatchControls line={line} matching={true} />
              </div>
            </li>
          ))}
        </ol>
      )}
      {(list.data?.total ?? 0) > MATCH_PAGE_SIZES[0] ? <PaginationBar pageIndex={page.index} pageSize={page.size} total={list.data?.total ?? 0} sizes={MATCH_PAGE_SIZES} onChange={(index, size) => setPage({ index, size })} /> : null}
    </div>
  );
}

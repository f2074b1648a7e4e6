// "/pos/bank-statements": import the bank's statement files, the statements with their sheet, and
// matching the lines to invoices.
import "../styles/blocks.css";
import "./banking.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { Loader2, Upload } from "lucide-react";
import { useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Badge, PageHeader } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { EmailSection } from "./EmailSection";
import { MATCH_GROUPS } from "./LineParts";
import { MatchTab } from "./MatchTab";
import { refreshGroups } from "./refresh";
import { StatementSheet } from "./StatementSheet";
import { StatementsTab } from "./StatementsTab";
import { importFiles, type ImportToast } from "./statements";
import { useShow } from "./useShow";

export const STATEMENT_FILE_TYPES = ".pdf,.xml,application/pdf,text/xml,application/xml";

function showToast(shown: ImportToast): void {
  if (shown.kind === "success") toast.success(shown.text);
  else if (shown.kind === "info") toast.info(shown.text);
  else if (shown.kind === "warning") toast.warning(shown.text);
  else toast.error(shown.text);
}

export default function BankStatementsPage() {
  const t = useTranslations("pos");
  const client = useQueryClient();
  const show = useShow();
  const picker = useRef<HTMLInputElement>(null);
  const [importing, setImporting] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const [tab, setTab] = useState<"statements" | "match">("statements");
  const unmatched = useQuery({ queryKey: queryKey("banking.listUnmatchedBankTransactions", { limit: 1 }), queryFn: () => api.banking.listUnmatchedBankTransactions({ limit: 1 }) });
  const toMatch = unmatched.data?.total ?? 0;

  const pick = async (files: readonly File[]) => {
    if (files.length === 0) {
      return;
    }
    setImporting(true);
    try {
      await importFiles(files, {
        send: (input) => api.banking.importBankStatement(input),
        toast: showToast,
        t: (key, values) => t(key, values),
        date: show.date,
        tooLarge: t("bankStatements.tooLarge"),
      });
    } finally {
      setImporting(false);
      if (picker.current) {
        picker.current.value = "";
      }
      void refreshGroups(client, MATCH_GROUPS);
    }
  };

  return (
    <section className="page bank-statements-page" data-bank-statements-page="">
      <PageHeader
        title={t("bankStatements.title")}
        description={t("bankStatements.description")}
        actions={
          <>
            <Link to="/settings/bank-accounts" className="btn">
              {t("bankStatements.manageAccounts")}
            </Link>
            <button type="button" className="btn primary" disabled={importing} onClick={() => picker.current?.click()} data-import-statements="">
              {importing ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <Upload size={14} aria-hidden="true" />} {t("bankStatements.import")}
            </button>
            <input ref={picker} type="file" multiple accept={STATEMENT_FILE_TYPES} hidden data-statement-files="" onChange={(e) => void pick([...(e.target.files ?? [])])} />
          </>
        }
      />
      <div className="bank-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "statements"} onClick={() => setTab("statements")}>
          {t("bankStatements.tabStatements")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "match"} onClick={() => setTab("match")}>
          {t("bankStatements.tabMatch")}
          {toMatch > 0 ? <Badge variant="warn">{toMatch}</Badge> : null}
        </button>
      </div>
      {tab === "statements" ? (
        <>
          <StatementsTab onOpen={setOpen} />
          <EmailSection onOpen={setOpen} />
        </>
      ) : (
        <MatchTab onOpen={setOpen} />
      )}
      <StatementSheet id={open} onClose={() => setOpen(null)} />
    </section>
  );
}

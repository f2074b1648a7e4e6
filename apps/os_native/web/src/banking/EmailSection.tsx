// Statements received by e-mail, asked again every 5 s while one on the page is still importing.
// A mail's text is outside text: it is shown as plain text only.
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { PaginationBar } from "../blocks/DataTable";
import { Badge } from "../blocks/parts";
import type { StatementEmail } from "../contract/banking";
import { queryKey } from "../contract/client";
import { serverUrl } from "../core/buildSettings";
import { openOutside } from "../core/outsideLink";
import { settings } from "../core/settings";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { attachmentType, confirmationTarget, downloadFile, downloadTarget, EMAIL_PAGE_SIZES, EMAIL_POLL_MS, pendingCount } from "./emails";
import { MATCH_GROUPS } from "./LineParts";
import { messageOf, refreshGroups } from "./refresh";

const API_BASE = serverUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH);

export function EmailSection(props: { onOpen: (statementId: string) => void }) {
  const t = useTranslations("pos");
  const client = useQueryClient();
  const locale = formattingLocale(useLocale());
  const inbox = useQuery({ queryKey: queryKey("banking.getBankStatementInbox", {}), queryFn: () => api.banking.getBankStatementInbox() });
  const [page, setPage] = useState({ index: 0, size: 10 as number });
  const input = { limit: page.size, offset: page.index * page.size };
  const emails = useQuery({
    queryKey: queryKey("banking.listBankStatementEmails", input),
    queryFn: () => api.banking.listBankStatementEmails(input),
    enabled: inbox.data?.configured === true,
    placeholderData: keepPreviousData,
    refetchInterval: (q) => (pendingCount(q.state.data?.items) > 0 ? EMAIL_POLL_MS : false),
  });
  const pending = pendingCount(emails.data?.items);
  const lastPending = useRef(pending);
  useEffect(() => {
    if (pending < lastPending.current) {
      void client.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "banking" && String(q.queryKey[0][1]).includes("Statement") && q.queryKey[0][1] !== "listBankStatementEmails" });
    }
    lastPending.current = pending;
  }, [pending, client]);

  const retry = useMutation({
    mutationFn: (id: string) => api.banking.processBankStatementEmail({ id }),
    onSuccess: () => {
      toast.success(t("bankStatements.email.retried"));
      void refreshGroups(client, MATCH_GROUPS);
    },
    onError: (error) => toast.error(`${t("bankStatements.email.retryError")}: ${messageOf(error)}`),
  });

  if (!inbox.data?.configured) {
    return null;
  }
  const address = inbox.data.address;
  const items = emails.data?.items ?? [];
  const when = (d: Date) => new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short" }).format(d);
  const download = async (url: string, fileName: string) => {
    const target = downloadTarget(url, API_BASE);
    if (!target) {
      return;
    }
    try {
      await downloadFile(target.url, fileName, { type: attachmentType(fileName), withCredentials: target.sameOrigin });
    } catch (error) {
      toast.error(messageOf(error));
    }
  };

  return (
    <section className="email-section" data-email-section="">
      <h2 className="section-title">{t("bankStatements.email.title")}</h2>
      {address ? (
        <p className="muted">{t("bankStatements.email.sendTo", { address })}</p>
      ) : (
        <Link to="/settings/bank-accounts" className="btn link">
          {t("bankStatements.email.setUp")}
        </Link>
      )}
      {address && emails.data && emails.data.total === 0 ? <p className="muted">{t("bankStatements.email.empty")}</p> : null}
      <ul className="emails">
        {items.map((mail) => (
          <EmailRow key={mail.id} mail={mail} when={when} onOpen={props.onOpen} onDownload={download} onRetry={(id) => retry.mutate(id)} retrying={retry.isPending} />
        ))}
      </ul>
      {(emails.data?.total ?? 0) > EMAIL_PAGE_SIZES[0] ? (
        <PaginationBar pageIndex={page.index} pageSize={page.size} total={emails.data?.total ?? 0} sizes={EMAIL_PAGE_SIZES} onChange={(index, size) => setPage({ index, size })} />
      ) : null}
    </section>
  );
}

const STATUS_TONES: Readonly<Record<string, "ok" | "warn" | "bad" | "neu" | "info">> = { pending: "info", imported: "ok", failed: "bad", no_statement: "neu", rejected: "warn" };

function EmailRow(props: { mail: StatementEmail; when: (d: Date) => string; onOpen: (id: string) => void; onDownload: (url: string, name: string) => Promise<void>; onRetry: (id: string) => void; retrying: boolean }) {
  const t = useTranslations("pos");
  const mail = props.mail;
  const link = confirmationTarget(mail.confirmationLink);
  const canRetry = (mail.status === "failed" || mail.status === "rejected") && mail.attachments.some((a) => a.downloadUrl && (a.outcome === "failed" || a.outcome === "pending"));
  return (
    <li className="email" data-email={mail.id} data-email-status={mail.status}>
      <div className="email-head">
        <strong>{mail.subject ?? t("bankStatements.email.noSubject")}</strong>
        <span className="badges">
          {mail.status === "pending" ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
          <Badge variant={STATUS_TONES[mail.status] ?? "neu"}>{t(`bankStatements.email.status.${mail.status}`)}</Badge>
        </span>
      </div>
      <div className="muted">
        {props.when(mail.receivedAt)} · {mail.fromAddress}
      </div>
      {mail.attachments.map((a, i) => (
        <div key={`${a.fileName}-${i}`} className="attachment">
          <span className="mono">{a.fileName}</span>
          <span className="muted">
            {t(`bankStatements.email.outcome.${a.outcome}`)}
            {a.autoMatched ? ` · ${t("bankStatements.email.autoMatched", { count: a.autoMatched })}` : ""}
          </span>
          {a.statementId ? (
            <button type="button" className="btn sm" onClick={() => props.onOpen(a.statementId ?? "")}>
              {t("bankStatements.email.open")}
            </button>
          ) : null}
          {a.downloadUrl ? (
            <button type="button" className="btn sm" onClick={() => void props.onDownload(a.downloadUrl ?? "", a.fileName)}>
              {t("bankStatements.email.download")}
            </button>
          ) : null}
          {a.outcome === "failed" && a.error ? <span className="text-error">{a.error}</span> : null}
        </div>
      ))}
      {mail.error && mail.attachments.length === 0 ? <p className="text-error">{mail.error}</p> : null}
      {link ? (
        <div className="attachment">
          <button type="button" className="btn sm" onClick={() => void openOutside(link.url)} data-confirm-forwarding="">
            {t("bankStatements.email.confirmForwarding")}
          </button>
          <span className="muted mono">{link.host}</span>
        </div>
      ) : mail.textBody ? (
        <details>
          <summary>{t("bankStatements.email.showText")}</summary>
          <pre className="email-text" data-email-text="">
            {mail.textBody}
          </pre>
        </details>
      ) : null}
      {canRetry ? (
        <div>
          <button type="button" className="btn sm" disabled={props.retrying} onClick={() => props.onRetry(mail.id)}>
            {mail.status === "rejected" ? t("bankStatements.email.importAnyway") : t("bankStatements.email.retry")}
          </button>
        </div>
      ) : null}
    </li>
  );
}

// The statement line as the sheet, the match tab and the invoice page show it, and the controls that
// connect one line to an invoice, mark it as needing none, or undo either.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Badge } from "../blocks/parts";
import { useDebounced } from "../blocks/debounce";
import type { BankStatementLine } from "../contract/banking";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { messageOf, refreshGroups } from "./refresh";
import { moreThanOwed } from "./statements";
import { useShow } from "./useShow";

export const MATCH_GROUPS = ["banking", "pos"] as const;
const STRONG_REASONS = new Set(["reference", "description", "amount_company"]);

type Line = Omit<BankStatementLine, "suggestions"> & { suggestions?: BankStatementLine["suggestions"] };

export function LineSummary(props: { line: Line; leading?: ReactNode; underDate?: ReactNode }) {
  const t = useTranslations("pos");
  const show = useShow();
  const l = props.line;
  const refs = [l.debitReference, l.creditReference].filter((r): r is string => Boolean(r));
  const received = l.direction === "in";
  return (
    <div className="line-summary" data-line={l.id}>
      {props.leading}
      <div className="line-main">
        <strong>{l.counterpartyName ?? "—"}</strong>
        {l.counterpartyAccount ? <span className="mono muted">{l.counterpartyAccount}</span> : null}
        {l.paymentCode || l.purpose ? (
          <span className="muted">
            {l.paymentCode ?? ""}
            {l.paymentCode && l.purpose ? " · " : ""}
            {l.purpose ?? ""}
          </span>
        ) : null}
        {refs.length > 0 ? (
          <span className="muted">
            {t("bankStatements.reference")}: {refs.join(" / ")}
          </span>
        ) : null}
      </div>
      <div className="line-side">
        <strong className={received ? "amount-in" : "amount-out"}>
          {received ? "+" : "−"}
          {show.amount(l.amount)}
        </strong>
        <span className="muted">{show.date(l.valueDate ?? l.bookingDate)}</span>
        {props.underDate}
      </div>
    </div>
  );
}

// matching: false for a statement in review or not in RSD; such a line can only be marked as needing no invoice.
export function MatchControls(props: { line: Line; matching: boolean }) {
  const t = useTranslations("pos");
  const client = useQueryClient();
  const show = useShow();
  const [choosing, setChoosing] = useState(false);
  const l = props.line;
  const run = useMutation({
    mutationFn: async (work: () => Promise<string>) => work(),
    onSuccess: (done) => {
      void refreshGroups(client, MATCH_GROUPS);
      toast.success(done);
      setChoosing(false);
    },
    onError: (error) => toast.error(`${t("bankStatements.matchError")}: ${messageOf(error)}`),
  });
  if (Number(l.amount) === 0) {
    return null;
  }
  const busy = run.isPending;
  const match = (invoiceId: string, number: string | null) =>
    run.mutate(async () => (await api.banking.matchBankTransaction({ id: l.id, invoiceId }), t("bankStatements.matched", { number: number ?? "—" })));
  const ignore = (ignored: boolean) => run.mutate(async () => (await api.banking.ignoreBankTransaction({ id: l.id, ignored }), ignored ? t("bankStatements.ignored") : t("bankStatements.unmatchedBadge")));

  if (l.matchStatus === "matched") {
    return (
      <div className="match-controls" data-match="matched">
        <Badge variant="ok">{t("bankStatements.matchedTo", { number: l.matchedInvoice?.documentNumber ?? "—" })}</Badge>
        <span className="muted">{l.matchSource === "auto" ? t("bankStatements.matchedAuto") : t("bankStatements.matchedManual")}</span>
        <button type="button" className="btn sm" disabled={busy} onClick={() => run.mutate(async () => (await api.banking.unmatchBankTransaction({ id: l.id }), t("bankStatements.unmatched")))}>
          {t("bankStatements.unmatch")}
        </button>
      </div>
    );
  }
  if (l.matchStatus === "ignored") {
    return (
      <div className="match-controls" data-match="ignored">
        <Badge variant="neu">{t("bankStatements.ignored")}</Badge>
        <button type="button" className="btn sm" disabled={busy} onClick={() => ignore(false)}>
          {t("bankStatements.unignore")}
        </button>
      </div>
    );
  }
  return (
    <div className="match-controls" data-match="unmatched">
      <Badge variant="warn">{t("bankStatements.unmatchedBadge")}</Badge>
      {props.matching
        ? (l.suggestions ?? []).map((s) => (
            <button
              key={s.invoiceId}
              type="button"
              className={`btn sm${STRONG_REASONS.has(s.reason) ? " primary" : ""}`}
              title={t(`bankStatements.reason.${s.reason}`)}
              data-suggestion={s.reason}
              disabled={busy}
              onClick={() => match(s.invoiceId, s.documentNumber)}
            >
              {t("bankStatements.matchTo", { number: s.documentNumber ?? "—" })}
              <span className="suggestion-detail">
                {" "}
                {s.partnerName ? `${s.partnerName} · ` : ""}
                {show.amount(s.remaining)} · {t(`bankStatements.reasonShort.${s.reason}`)}
                {moreThanOwed(l.amount, s.remaining) ? ` · ${t("bankStatements.moreThanOwed")}` : ""}
              </span>
            </button>
          ))
        : null}
      {props.matching ? (
        <button type="button" className="btn sm" disabled={busy} aria-expanded={choosing} onClick={() => setChoosing((v) => !v)}>
          {t("bankStatements.chooseInvoice")}
        </button>
      ) : null}
      <button type="button" className="btn sm" disabled={busy} onClick={() => ignore(true)}>
        {t("bankStatements.ignore")}
      </button>
      {choosing && props.matching ? <InvoiceSearch direction={l.direction === "in" ? "sales" : "purchase"} amount={l.amount} disabled={busy} onPick={(id, number) => match(id, number)} /> : null}
    </div>
  );
}

// Open invoices of the line's direction, newest first, asked 300 ms after typing stops.
function InvoiceSearch(props: { direction: "sales" | "purchase"; amount: string; disabled: boolean; onPick: (invoiceId: string, number: string | null) => void }) {
  const t = useTranslations("pos");
  const show = useShow();
  const [text, setText] = useState("");
  const term = useDebounced(text.trim());
  const input = { direction: props.direction, paymentStatus: "open" as const, ...(term ? { search: term } : {}), pageSize: 8, sortBy: "issuedAt", sortOrder: "desc" as const };
  const found = useQuery({ queryKey: queryKey("pos.listInvoices", input), queryFn: () => api.pos.listInvoices(input as never) });
  const rows = found.data?.data ?? [];
  return (
    <div className="invoice-search" data-invoice-search="">
      <input type="search" autoFocus value={text} placeholder={t("bankStatements.searchInvoice")} onChange={(e) => setText(e.target.value)} />
      {found.isPending ? (
        <Loader2 size={14} className="spin" aria-hidden="true" />
      ) : rows.length === 0 ? (
        <p className="muted">{t("bankStatements.noOpenInvoices")}</p>
      ) : (
        <ul>
          {rows.map((inv) => (
            <li key={inv.id}>
              <button type="button" className="invoice-pick" disabled={props.disabled} onClick={() => props.onPick(inv.id, inv.documentNumber ?? null)}>
                <span>
                  {inv.documentNumber ?? "—"} · {new Date(inv.issuedAt).toISOString().slice(0, 10).split("-").reverse().join("/")}
                  {inv.supplierName ? ` · ${inv.supplierName}` : ""}
                </span>
                <span className="num">
                  {moreThanOwed(props.amount, Number(inv.amount) - Number(inv.paidAmount ?? 0)) ? <Badge variant="warn">{t("bankStatements.moreThanOwed")}</Badge> : null}{" "}
                  {show.amount(String(Number(inv.amount) - Number(inv.paidAmount ?? 0)))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The statement address: get or renew it, copy it, and the senders accepted besides the banks.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { sendersProblem, splitSenders } from "../../banking/accountNumber";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { queryKey } from "../../contract/client";
import type { StatementInbox } from "../../contract/banking";
import { useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog } from "../SaveBar";

export const SENDERS_PLACEHOLDER = "ana.petrovic@firma.rs";

// A refused clipboard is passed over: the address stays on screen to copy by hand.
async function copyAddress(address: string, copied: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(address);
    toast.success(copied);
  } catch {
    // nothing to tell
  }
}

export function StatementInboxSection() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const inbox = useQuery({ queryKey: queryKey("banking.getBankStatementInbox", {}), queryFn: () => api.banking.getBankStatementInbox() });
  const [senders, setSenders] = useState("");
  const [renewing, setRenewing] = useState(false);
  const stored = (inbox.data?.allowedSenders ?? []).join("\n");
  useEffect(() => setSenders(stored), [stored, inbox.data]);

  const change = useMutation({
    mutationFn: async (run: () => Promise<StatementInbox>) => run(),
    onSuccess: () => void refreshGroups(client, ["banking"]),
    onError: (error) => toast.error(`${t("bankAccounts.inbox.saveError")}: ${messageOf(error)}`),
  });

  if (!inbox.data) {
    return null;
  }
  const data = inbox.data;
  const create = () =>
    change.mutate(() => api.banking.renewBankStatementInboxAddress(), {
      onSuccess: (answer) => void (answer.address ? copyAddress(answer.address, t("bankAccounts.inbox.copied")) : undefined),
    });
  const renew = () => {
    setRenewing(false);
    change.mutate(() => api.banking.renewBankStatementInboxAddress(), { onSuccess: () => toast.success(t("bankAccounts.inbox.renewed")) });
  };
  const pieces = splitSenders(senders);
  const problem = sendersProblem(pieces);
  const saveSenders = () => {
    if (problem) {
      return;
    }
    change.mutate(() => api.banking.updateBankStatementInboxSenders({ allowedSenders: pieces }), {
      // The answer may equal the stored list, so the field is set from it here as well.
      onSuccess: (answer) => {
        setSenders(answer.allowedSenders.join("\n"));
        toast.success(t("bankAccounts.inbox.sendersSaved"));
      },
    });
  };

  return (
    <section className="statement-inbox" data-statement-inbox="">
      <div>
        <h2 className="section-title">{t("bankAccounts.inbox.title")}</h2>
        <p className="muted">{t("bankAccounts.inbox.description")}</p>
      </div>
      {!data.configured ? (
        <p className="muted" data-inbox-not-configured="">
          {t("bankAccounts.inbox.notConfigured")}
        </p>
      ) : (
        <>
          {data.address === null ? (
            <div>
              <button type="button" className="btn primary" disabled={change.isPending} onClick={create}>
                {t("bankAccounts.inbox.create")}
              </button>
            </div>
          ) : (
            <>
              <div className="inbox-address">
                <code data-inbox-address="">{data.address}</code>
                <button type="button" className="btn" onClick={() => void copyAddress(data.address ?? "", t("bankAccounts.inbox.copied"))}>
                  {t("bankAccounts.inbox.copy")}
                </button>
                <button type="button" className="btn" disabled={change.isPending} onClick={() => setRenewing(true)}>
                  {t("bankAccounts.inbox.renew")}
                </button>
              </div>
              <p className="help">{t("bankAccounts.inbox.howTo")}</p>
            </>
          )}
          <div className="field">
            <label htmlFor="inbox-senders">{t("bankAccounts.inbox.senders")}</label>
            <textarea id="inbox-senders" rows={3} value={senders} placeholder={SENDERS_PLACEHOLDER} aria-invalid={problem ? "true" : undefined} onChange={(e) => setSenders(e.target.value)} />
            <p className="help">{t("bankAccounts.inbox.sendersHelp", { banks: data.bankSenders.join(", ") })}</p>
          </div>
          <div>
            <button type="button" className="btn" disabled={change.isPending || senders.trim() === stored || problem !== null} onClick={saveSenders}>
              {t("bankAccounts.inbox.saveSenders")}
            </button>
          </div>
        </>
      )}
      <ConfirmDialog
        open={renewing}
        title={t("bankAccounts.inbox.renewTitle")}
        description={t("bankAccounts.inbox.renewConfirm")}
        stay={t("bankAccounts.cancel")}
        go={t("bankAccounts.inbox.renew")}
        onStay={() => setRenewing(false)}
        onGo={renew}
      />
    </section>
  );
}

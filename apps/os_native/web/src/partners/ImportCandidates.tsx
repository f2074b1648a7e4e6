// "Import from invoices": the buyers and suppliers of the organisation's invoices that no partner
// carries yet, all ticked, added in one call (at most 500 PIBs).
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { UserPlus } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { dottedDate } from "./helpers";
import { dropPartnerQueries } from "./register";

const MAX_TINS = 500;

export function ImportCandidatesButton() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const found = useQuery({ queryKey: queryKey("settings.listPartnerImportCandidates", {}), queryFn: () => api.settings.listPartnerImportCandidates({}), enabled: open, staleTime: 0 });
  const candidates = found.data?.candidates ?? [];
  useEffect(() => {
    if (found.data) {
      setChosen(new Set(found.data.candidates.slice(0, MAX_TINS).map((c) => c.tin)));
    }
  }, [found.data]);

  const run = async () => {
    setBusy(true);
    try {
      const answer = await api.settings.importPartnersFromInvoices({ tins: [...chosen].slice(0, MAX_TINS) });
      toast.success(t("businessPartners.importDone", { count: answer.created }), answer.unnamed > 0 ? { description: t("businessPartners.importUnnamed", { count: answer.unnamed }) } : undefined);
      await dropPartnerQueries(client);
      setOpen(false);
    } catch (error) {
      toast.error(error instanceof Error && error.message ? error.message : t("businessPartners.importFailed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <button type="button" className="btn" onClick={() => setOpen(true)} data-import-candidates="">
        <UserPlus size={15} aria-hidden="true" />
        {t("businessPartners.importFromSef")}
      </button>
      <Dialog.Root open={open} onOpenChange={(next) => !busy && setOpen(next)}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog wide" data-candidates-dialog="">
            <Dialog.Title className="dialog-title">{t("businessPartners.importTitle")}</Dialog.Title>
            <Dialog.Description className="dialog-description">{t("businessPartners.importDesc")}</Dialog.Description>
            {found.isError ? (
              <p className="field-error">{t("businessPartners.importLoadFailed")}</p>
            ) : found.isPending ? (
              <span className="skeleton" />
            ) : candidates.length === 0 ? (
              <p className="muted">{t("businessPartners.importNothing")}</p>
            ) : (
              <ul className="candidates">
                {candidates.map((c) => (
                  <li key={c.tin}>
                    <label className="check">
                      <input
                        type="checkbox"
                        checked={chosen.has(c.tin)}
                        onChange={(e) => {
                          const next = new Set(chosen);
                          if (e.target.checked) next.add(c.tin);
                          else next.delete(c.tin);
                          setChosen(next);
                        }}
                      />
                      <span>
                        <strong>{c.name ?? t("businessPartners.importNoName")}</strong>
                        <span className="muted">
                          {` ${t("businessPartners.tin")} ${c.tin} · ${t("businessPartners.importInvoiceCount", { count: c.invoiceCount })}`}
                          {c.lastIssuedAt ? ` · ${dottedDate(c.lastIssuedAt)}` : ""}
                        </span>
                        {c.nameSource === "invoice" ? <span className="muted candidate-note">{t("businessPartners.importNoAprNote")}</span> : null}
                      </span>
                    </label>
                  </li>
                ))}
              </ul>
            )}
            <div className="dialog-buttons">
              <button type="button" className="btn" disabled={busy} onClick={() => setOpen(false)}>
                {t("businessPartners.importCancel")}
              </button>
              <button type="button" className="btn primary" disabled={busy || chosen.size === 0} onClick={() => void run()}>
                {t("businessPartners.importRun", { count: Math.min(chosen.size, MAX_TINS) })}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}

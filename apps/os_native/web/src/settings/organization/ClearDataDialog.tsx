// The danger zone: clearing the organisation's business data behind a fresh preview, the fiscal
// records' block (overridable by a platform manager only) and the typed organisation name. The
// service checks all of it again; these gates only keep honest users from a mistake.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { clearRows, sumOf } from "./rules";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function ClearDataDialog({ name }: { name: string }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [include, setInclude] = useState(false);
  const [running, setRunning] = useState(false);
  const preview = useQuery({
    queryKey: queryKey("organizations.getClearDataPreview", {}),
    queryFn: () => api.organizations.getClearDataPreview({}),
    enabled: open,
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  const data = open && !preview.isFetching ? preview.data : undefined;
  const total = data ? sumOf(data.counts) : 0;
  const fiscal = data ? data.fiscalizedInvoices > 0 || data.sefSubmittedDocuments > 0 : false;
  const blocked = fiscal && !(data?.canIncludeFiscalRecords && include);
  const canDelete = data !== undefined && total > 0 && !blocked && typed.trim() === name.trim() && !running;

  const close = (next: boolean) => {
    setOpen(next);
    if (!next) {
      setTyped("");
      setInclude(false);
    }
  };

  const run = async () => {
    setRunning(true);
    try {
      const done = await api.organizations.clearData({ confirmName: typed.trim(), ...(include ? { includeFiscalRecords: true } : {}) });
      close(false);
      await client.invalidateQueries();
      toast.success(t("organization.danger.cleared", { count: sumOf(done.deleted) }));
      if (done.failedStorageKeys.length > 0) {
        toast.warning(t("organization.danger.storageWarning", { count: done.failedStorageKeys.length }));
      }
    } catch (error) {
      toast.error(`${t("organization.danger.failed")}: ${messageOf(error)}`);
    } finally {
      setRunning(false);
    }
  };

  return (
    <section className="danger-zone" data-danger-zone="">
      <div>
        <strong>{t("organization.danger.title")}</strong>
        <p className="muted">{t("organization.danger.description")}</p>
      </div>
      <Dialog.Root open={open} onOpenChange={close}>
        <Dialog.Trigger asChild>
          <button type="button" className="btn danger">
            {t("organization.danger.open")}
          </button>
        </Dialog.Trigger>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog" data-clear-dialog="">
            <Dialog.Title className="dialog-title">{t("organization.danger.dialogTitle", { name })}</Dialog.Title>
            <Dialog.Description className="visually-hidden">{t("organization.danger.description")}</Dialog.Description>
            {preview.isFetching ? <p className="muted">{t("organization.danger.counting")}</p> : null}
            {open && !preview.isFetching && preview.isError ? <p className="note note-error">{t("organization.danger.previewFailed")}</p> : null}
            {data && total === 0 ? <p>{t("organization.danger.nothing")}</p> : null}
            {data && total > 0 ? (
              <>
                <table className="clear-rows">
                  <tbody>
                    {clearRows(data.counts).map((row) => (
                      <tr key={row.key}>
                        <td>{t(`organization.danger.rows.${row.key}`)}</td>
                        <td className="num">{row.count}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <p className="text-error">{t("organization.danger.total", { count: total })}</p>
              </>
            ) : null}
            {data && fiscal ? (
              <div role="status" className="banner tone-warn" data-fiscal-records="">
                <div className="banner-body">
                  <strong>{t("organization.danger.fiscalTitle")}</strong>
                  <div>{t("organization.danger.fiscalText", { fiscal: data.fiscalizedInvoices, sef: data.sefSubmittedDocuments })}</div>
                  {data.canIncludeFiscalRecords ? (
                    <label className="check" data-include-fiscal="">
                      <input type="checkbox" checked={include} onChange={(e) => setInclude(e.target.checked)} />
                      <span>
                        {t("organization.danger.includeFiscal")}
                        <br />
                        <small className="muted">{t("organization.danger.includeFiscalHelp")}</small>
                      </span>
                    </label>
                  ) : null}
                </div>
              </div>
            ) : null}
            {data && total > 0 && !blocked ? (
              <div className="field">
                <label htmlFor="clear-confirm">{t("organization.danger.typeName")}</label>
                <input id="clear-confirm" value={typed} placeholder={name} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
              </div>
            ) : null}
            <div className="dialog-buttons">
              <Dialog.Close asChild>
                <button type="button" className="btn">
                  {t("organization.danger.cancel")}
                </button>
              </Dialog.Close>
              <button type="button" className="btn danger" disabled={!canDelete} onClick={() => void run()} data-clear-confirm="">
                {running ? t("organization.danger.deleting") : t("organization.danger.confirm")}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}

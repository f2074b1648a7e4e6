// The company registry import of the manager area: the chosen file parsed, its preview, duplicates
// and errors, and the run in batches of 500 with the progress on the button. A failed batch keeps
// the dialog open; the batches before it are stored, so running again is safe.
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { ImportFileDialog, ImportIssues, ImportPreview } from "../blocks/ImportDialog";
import { useTranslations } from "../i18n/MessageProvider";
import { REGISTRY_BATCH } from "./helpers";
import { importRegistryInBatches, parseRegistryCsv, RegistryImportStopped, type RegistryProgress, type RegistryRow } from "./registry";

export function RegistryImportButton(props: { onDone: () => void; send?: (items: RegistryRow[]) => Promise<{ imported?: number | null }> }) {
  const t = useTranslations("settings");
  const [progress, setProgress] = useState<RegistryProgress>({ done: 0, total: 0 });
  const send = props.send ?? ((items: RegistryRow[]) => api.organizations.importCompanyRegistry({ items }));

  const run = async (rows: readonly RegistryRow[]) => {
    try {
      const imported = await importRegistryInBatches(rows, send, setProgress, REGISTRY_BATCH);
      toast.success(t("manager.registryImport.done", { count: imported }));
      props.onDone();
      return true;
    } catch (error) {
      const stopped = error instanceof RegistryImportStopped ? error : new RegistryImportStopped(0, error);
      toast.error(t("manager.registryImport.failedAfter", { count: stopped.imported, message: stopped.message }));
      return false;
    }
  };

  return (
    <ImportFileDialog
      marks={{ button: "registry-import", file: "registry-file", dialog: "registry-dialog", confirm: "registry-confirm" }}
      buttonLabel={t("manager.registryImport.button")}
      title={t("manager.registryImport.title")}
      parse={parseRegistryCsv}
      onReadFailed={() => toast.error(t("manager.registryImport.readFailed"))}
      summary={(parsed) => t("manager.registryImport.summary", { rows: parsed.rows.length, errors: parsed.errors.length })}
      body={(parsed) => (
        <>
          {parsed.rows.length > 0 ? (
            <>
              <h3>{t("manager.registryImport.preview")}</h3>
              <ImportPreview
                rows={parsed.rows}
                rowKey={(r) => r.tin}
                columns={[
                  { head: t("businessPartners.tin"), cell: (r) => r.tin },
                  { head: t("manager.registryImport.colName"), cell: (r) => r.name ?? "—" },
                  { head: t("manager.registryImport.colEmail"), cell: (r) => r.email ?? <span className="no-email">{t("manager.registryImport.noEmail")}</span> },
                ]}
                more={(count) => t("manager.registryImport.andMore", { count })}
              />
              {parsed.duplicates > 0 ? <p className="muted">{t("manager.registryImport.duplicates", { count: parsed.duplicates })}</p> : null}
            </>
          ) : null}
          <ImportIssues
            tone="bad"
            mark="registry-errors"
            items={parsed.errors.map((e) => ({ key: `${e.line}`, text: t("manager.registryImport.lineError", { line: e.line, message: e.message }) }))}
            more={(count) => t("manager.registryImport.andMoreErrors", { count })}
          />
          <p className="field-hint">{t("manager.registryImport.hint")}</p>
        </>
      )}
      cancelLabel={t("manager.registryImport.cancel")}
      confirmLabel={(parsed) => t("manager.registryImport.confirm", { count: parsed.rows.length })}
      busyLabel={t("manager.registryImport.importing", { done: progress.done, total: progress.total })}
      canConfirm={(parsed) => parsed.rows.length > 0}
      run={(parsed) => run(parsed.rows)}
    />
  );
}

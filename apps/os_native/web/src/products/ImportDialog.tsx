// "Import CSV": the chosen file parsed, its preview and skipped rows, and the run in batches of 200
// in file order. A batch refused as a whole stops the run; the batches sent before it stay stored.
import { toast } from "sonner";

import { ImportFileDialog, ImportIssues, ImportPreview } from "../blocks/ImportDialog";
import { ImportRunStopped, sendInBatches } from "../blocks/importRun";
import { useTranslations } from "../i18n/MessageProvider";
import { issueKey, parseProductCsv, type ProductImportRow } from "./csv";
import { blankDash, IMPORT_BATCH } from "./product";

export interface ImportAnswer {
  created: number;
  updated: number;
  errors: readonly { code: number; message: string }[];
}

export interface ImportTotals {
  created: number;
  updated: number;
  refused: number;
}

// Sends the batches one after another; a failure carries what was stored before it.
export async function importInBatches(rows: readonly ProductImportRow[], send: (rows: ProductImportRow[]) => Promise<ImportAnswer>): Promise<ImportTotals> {
  const totals: ImportTotals = { created: 0, updated: 0, refused: 0 };
  await sendInBatches(
    rows,
    IMPORT_BATCH,
    send,
    (answer) => {
      totals.created += answer.created;
      totals.updated += answer.updated;
      totals.refused += answer.errors.length;
    },
    (reason) => new ImportStopped(totals, reason),
  );
  return totals;
}

export class ImportStopped extends ImportRunStopped {
  constructor(
    readonly totals: ImportTotals,
    reason: unknown,
  ) {
    super(reason);
  }
}

export function ImportProductsButton(props: { send: (rows: ProductImportRow[]) => Promise<ImportAnswer>; onDone: () => void }) {
  const t = useTranslations("pos");

  const run = async (rows: readonly ProductImportRow[]) => {
    try {
      const totals = await importInBatches(rows, props.send);
      const values = { created: totals.created, updated: totals.updated, refused: totals.refused };
      if (totals.refused > 0) {
        toast.warning(t("products.importPartial", values));
      } else {
        toast.success(t("products.importDone", values));
      }
      props.onDone();
      return true;
    } catch (error) {
      const stopped = error instanceof ImportStopped ? error : new ImportStopped({ created: 0, updated: 0, refused: 0 }, error);
      toast.error(t("products.importFailedAfter", { count: stopped.totals.created + stopped.totals.updated, message: stopped.message }));
      return false;
    }
  };

  return (
    <ImportFileDialog
      marks={{ button: "import-products", file: "import-file", dialog: "import-dialog", confirm: "import-confirm" }}
      buttonLabel={t("products.importButton")}
      title={t("products.importTitle")}
      parse={parseProductCsv}
      onReadFailed={() => toast.error(t("products.importReadFailed"))}
      summary={(parsed) => t("products.importSummary", { rows: parsed.rows.length, errors: parsed.errors.length })}
      body={(parsed) => (
        <>
          <ImportPreview
            rows={parsed.rows}
            rowKey={(r) => r.code}
            columns={[
              { head: t("products.colCode"), cell: (r) => r.code },
              { head: t("products.colName"), cell: (r) => r.name },
              { head: t("products.colPrice"), cell: (r) => r.price.toFixed(2), num: true },
              { head: t("products.colTax"), cell: (r) => blankDash(r.fiscalTax) },
              { head: t("products.colGtin"), cell: (r) => blankDash(r.gtin) },
            ]}
            more={(count) => t("products.importAndMore", { count })}
          />
          <ImportIssues
            tone="warn"
            mark="import-issues"
            heading={t("products.importSkipped", { count: parsed.errors.length })}
            items={parsed.errors.map((e) => ({
              key: `${e.line}-${e.code}`,
              text: (
                <>
                  {t("products.importLine", { line: e.line })}: {t(issueKey(e.code), e.params)}
                </>
              ),
            }))}
            more={(count) => t("products.importAndMore", { count })}
          />
        </>
      )}
      cancelLabel={t("products.importCancel")}
      confirmLabel={(parsed) => t("products.importConfirm", { count: parsed.rows.length })}
      busyLabel={t("products.importRunning")}
      canConfirm={(parsed) => parsed.rows.length > 0}
      run={(parsed) => run(parsed.rows)}
    />
  );
}

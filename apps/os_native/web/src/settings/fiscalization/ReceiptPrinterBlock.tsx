// The till's receipt printer, kept on this machine: the printers found, the paper width and a test
// print. A choice is written at once.
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";

import type { PrinterInfo } from "../../bridge/commands";
import { useTranslations } from "../../i18n/MessageProvider";
import { listReceiptPrinters, testPrint } from "../../receipt/print";
import { readReceiptPrinter, saveReceiptPrinter, type ReceiptPrinterSetting, type WidthDots } from "../../receipt/setting";

async function scan(): Promise<PrinterInfo[]> {
  try {
    return await listReceiptPrinters();
  } catch (error) {
    console.error("Failed to list printers", error);
    return [];
  }
}

export function ReceiptPrinterBlock() {
  const t = useTranslations("settings");
  const [setting, setSetting] = useState<ReceiptPrinterSetting>(() => readReceiptPrinter());
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [printing, setPrinting] = useState(false);
  const rescan = useCallback(() => void scan().then(setPrinters), []);
  useEffect(rescan, [rescan]);
  const change = (next: ReceiptPrinterSetting) => {
    saveReceiptPrinter(next);
    setSetting(next);
  };
  const print = async () => {
    setPrinting(true);
    const result = await testPrint();
    setPrinting(false);
    if (result.ok) {
      toast.success(t("fiscalization.receiptPrinterTestOk"));
    } else {
      toast.error(`${t("fiscalization.receiptPrinterTestFailed")}: ${result.message}`);
    }
  };
  const chosen = setting.printerName;
  const storedMissing = chosen !== null && !printers.some((p) => p.name === chosen);
  const help = printers.length === 0 && chosen === null ? "receiptPrinterNone" : chosen !== null ? "receiptPrinterHelp" : "receiptPrinterNotConfigured";
  return (
    <section className="fisc-block" data-receipt-printer="">
      <div className="fisc-block-head">
        <h2>{t("fiscalization.receiptPrinterTitle")}</h2>
        <button type="button" className="btn" onClick={rescan}>
          {t("fiscalization.receiptPrinterScan")}
        </button>
      </div>
      <div className="form-grid">
        <div className="field">
          <label htmlFor="fisc-printer">{t("fiscalization.receiptPrinter")}</label>
          <select id="fisc-printer" value={chosen ?? ""} onChange={(e) => change({ ...setting, printerName: e.target.value === "" ? null : e.target.value })}>
            <option value="">{t("fiscalization.receiptPrinterNotSet")}</option>
            {storedMissing ? <option value={chosen}>{chosen}</option> : null}
            {printers.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
                {p.isDefault ? t("fiscalization.receiptPrinterDefault") : ""}
              </option>
            ))}
          </select>
          <p className="help">{t(`fiscalization.${help}`)}</p>
        </div>
        <div className="field">
          <label htmlFor="fisc-printer-width">{t("fiscalization.receiptPrinterWidth")}</label>
          <select id="fisc-printer-width" value={String(setting.widthDots)} onChange={(e) => change({ ...setting, widthDots: (Number(e.target.value) === 384 ? 384 : 576) as WidthDots })}>
            <option value="576">{t("fiscalization.receiptPrinterWidth80")}</option>
            <option value="384">{t("fiscalization.receiptPrinterWidth58")}</option>
          </select>
        </div>
      </div>
      <div>
        <button type="button" className="btn" disabled={chosen === null || printing} onClick={() => void print()}>
          {t("fiscalization.receiptPrinterTest")}
        </button>
      </div>
    </section>
  );
}

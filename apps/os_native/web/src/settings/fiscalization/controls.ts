// The fiscal processor's controls the page uses, present only inside the desktop program.
import { framework, lpfr, type ErrorReportResult, type LanAccessStatus, type LocalAuditResult } from "../../bridge/commands";
import { isDesktopHost } from "../../bridge/host";
import { subscribeCardStatus, type CardStatusSubscriber } from "../../fiscal/deviceServices";
import { readFigures, type Figures } from "./rules";

export interface ProcessorControls {
  listReaders: () => Promise<string[]>;
  getSelectedReader: () => Promise<string | null>;
  setSelectedReader: (readerName: string | null) => Promise<boolean>;
  getLanAccess: () => Promise<LanAccessStatus | null>;
  setLanAccess: (enabled: boolean) => Promise<LanAccessStatus>;
  figures: () => Promise<Figures>;
  submitPending: () => Promise<number | null>;
  runAuditCycle: () => Promise<boolean>;
  // The directory dialog; null when cancelled.
  pickFolder: () => Promise<string | null>;
  runLocalAudit: (mediaPath: string) => Promise<LocalAuditResult | null>;
  exportErrorReport: (mediaPath: string) => Promise<ErrorReportResult | null>;
  subscribeCardStatus: CardStatusSubscriber;
}

export const desktopControls: ProcessorControls = {
  listReaders: () => lpfr.getReaderStatus().then((s) => s.readerNames, () => []),
  getSelectedReader: () => lpfr.getSelectedReader(),
  setSelectedReader: (readerName) => lpfr.setSelectedReader(readerName),
  getLanAccess: () => lpfr.getLanAccess(),
  setLanAccess: (enabled) => lpfr.setLanAccess(enabled),
  figures: () => readFigures({ pinTries: () => lpfr.getPinTriesLeft(), dbStats: () => lpfr.getDbStats(), amountStatus: () => lpfr.getAmountStatus() }),
  submitPending: () => lpfr.submitPendingAuditPackages(),
  runAuditCycle: async () => (await lpfr.executeSufPoaCycle())?.success === true,
  pickFolder: async () => {
    const folder = await framework.openFolderDialog();
    return typeof folder === "string" && folder !== "" ? folder : null;
  },
  runLocalAudit: (mediaPath) => lpfr.runLocalAudit(mediaPath),
  exportErrorReport: (mediaPath) => lpfr.exportErrorReport(mediaPath),
  subscribeCardStatus,
};

export function processorControls(): ProcessorControls | null {
  return isDesktopHost() ? desktopControls : null;
}

// One fiscal receipt (sale, copy, refund, copy of a refund) to the organisation's device. On the
// desktop route the back end prepares the request, this till posts it to the device through the SDC
// proxy and hands the answer (or why there is none) back in one commit; on the server route the back
// end fiscalizes in a queued job and the till waits for it.
import type { SdcResponse } from "../bridge/commands";
import { logger } from "../bridge/logger";
import type { Locale } from "../i18n/locale";
import { JobWaitError, runJobWithProgress, type Job, type JobTexts, type Notices, type WaitOptions } from "./jobs";
import type { KeptAnswers } from "./keptAnswer";
import { leavesQueued } from "./keptAnswer";
import { acceptLanguage, devicePath, isAllowedDeviceEndpoint, usesDesktopRoute, type RouteSettings, type SdcTransport } from "./route";

export interface FiscalizeRequest {
  id: string;
  copy?: boolean;
  refund?: boolean;
  copyRefund?: boolean;
  sourceOperationId?: string;
}

export interface PreparedFiscalization {
  invoiceId: string;
  requestId: string;
  logId: string;
  sdcType: string;
  endpoint?: string | null | undefined;
  invoiceRequest: Record<string, unknown>;
}

export interface CommitInput {
  id: string;
  requestId: string;
  logId: string;
  response?: Record<string, unknown>;
  error?: { code?: string; message: string };
}

export interface CommitOutput {
  success: boolean;
  fiscalNumber?: string | null | undefined;
  error?: { code: string; message: string } | undefined;
}

export interface ReceiptSource {
  fiscalJournal?: string | null | undefined;
  fiscalQrCode?: string | null | undefined;
  advertisement?: string | null | undefined;
}

// The back-end calls a fiscalization makes.
export interface FiscalApi {
  getSettings(): Promise<RouteSettings>;
  prepareFiscalization(input: FiscalizeRequest): Promise<PreparedFiscalization>;
  commitFiscalization(input: CommitInput): Promise<CommitOutput>;
  fiscalizeInvoice(input: FiscalizeRequest): Promise<{ accepted?: boolean; jobId?: string } | null | undefined>;
  retryFiscalization(input: { id: string }): Promise<{ accepted?: boolean; jobId?: string } | null | undefined>;
  getInvoice(input: { id: string }): Promise<ReceiptSource>;
  getJob(jobId: string): Promise<Job | null>;
}

export interface PrintOutcome {
  ok: boolean;
  code?: string | undefined;
  message?: string | undefined;
}

export type Translate = (key: string, values?: Record<string, string | number>) => string;

export interface FiscalizeDeps {
  api: FiscalApi;
  transport: () => SdcTransport | null;
  locale: () => Locale;
  notices: Notices;
  // The "pos" namespace of the catalog.
  t: Translate;
  // The invoice list, the open invoice and its actions.
  refresh: (invoiceId: string) => void;
  printReceipt?: (receipt: ReceiptSource) => Promise<PrintOutcome>;
  // Where a signed answer waits until the back end has taken its commit.
  kept?: KeptAnswers;
  wait?: WaitOptions;
}

export interface FiscalizeMessages {
  loadingMessage: string;
  successMessage: string;
  failureMessage: string;
  printReceiptOnSuccess: boolean;
}

// A failure with a text of its own in the catalog (key, under "pos").
export class FiscalizeFailure extends Error {
  override readonly name = "FiscalizeFailure";
  constructor(
    readonly key: string,
    message: string,
  ) {
    super(message);
  }
}

export const DEVICE_REQUEST_ID_LENGTH = 32;
const ERROR_TEXT_LIMIT = 500;
const SCOPE = "sdc.fiscalize";

export function kindOf(request: FiscalizeRequest): string {
  if (request.copyRefund) {
    return "copy refund";
  }
  if (request.copy) {
    return "copy";
  }
  return request.refund ? "refund" : "sale";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// What the device's reply commits: its answer object, or the error code and message.
export function deviceOutcome(reply: SdcResponse): { response: Record<string, unknown> } | { error: { code: string; message: string } } {
  if (reply.ok && isObject(reply.body)) {
    return { response: reply.body };
  }
  const bodyMessage = isObject(reply.body) && typeof reply.body.message === "string" ? reply.body.message.trim() : "";
  const text = (reply.text ?? "").trim().slice(0, ERROR_TEXT_LIMIT);
  const message = bodyMessage || text || `The fiscal device answered ${reply.status}`;
  return { error: { code: `SDC_HTTP_${reply.status}`, message } };
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

export class Fiscalizer {
  constructor(private readonly deps: FiscalizeDeps) {}

  async fiscalize(request: FiscalizeRequest, messages: FiscalizeMessages): Promise<boolean> {
    const settings = await this.deps.api.getSettings();
    if (usesDesktopRoute(settings) && this.deps.transport()) {
      return this.onDesktop(request, messages, settings);
    }
    return this.onServer(request, messages);
  }

  async retry(invoiceId: string, messages: FiscalizeMessages): Promise<boolean> {
    const kept = await this.deps.kept?.find(invoiceId);
    if (kept) {
      return this.commitKept(kept.id, kept.payload, messages);
    }
    const settings = await this.deps.api.getSettings();
    if (usesDesktopRoute(settings) && this.deps.transport()) {
      return this.onDesktop({ id: invoiceId }, messages, settings);
    }
    const accepted = await this.deps.api.retryFiscalization({ id: invoiceId });
    if (!accepted?.accepted || !accepted.jobId) {
      this.deps.notices.error(this.deps.t("invoices.toastRetryFiscalizeFailed"));
      return false;
    }
    await this.runJob(invoiceId, accepted.jobId, messages);
    return true;
  }

  // The desktop route with the settings read for the route decision.
  async onDesktop(request: FiscalizeRequest, messages: FiscalizeMessages, settings: RouteSettings): Promise<boolean> {
    const { api, notices } = this.deps;
    const kind = kindOf(request);
    const notice = notices.loading(messages.loadingMessage);
    logger.info(SCOPE, `preparing ${kind} for invoice ${request.id}`);
    try {
      const prepared = await api.prepareFiscalization(request);
      const endpoint = (prepared.endpoint ?? "").trim() || (settings.apiEndpoint ?? "").trim();
      if (endpoint === "") {
        throw new FiscalizeFailure("invoices.noSdcEndpoint", "No SDC endpoint configured for this organization");
      }
      if (!isAllowedDeviceEndpoint(endpoint, settings.apiEndpoint)) {
        logger.error(SCOPE, `prepared request ${prepared.requestId} names ${endpoint}, which is neither local nor the saved SDC endpoint — not sent`);
        throw new FiscalizeFailure("invoices.sdcEndpointRefused", `The fiscal device address ${endpoint} is neither local nor the organization's saved SDC endpoint`);
      }
      if (prepared.requestId.length > DEVICE_REQUEST_ID_LENGTH) {
        // The device replays by its first 32 characters: two such ids sharing them would be one receipt.
        logger.warn(SCOPE, `contract: request id ${prepared.requestId} is longer than ${DEVICE_REQUEST_ID_LENGTH} characters — the device sees its first ${DEVICE_REQUEST_ID_LENGTH}`);
      }
      const { requestId, logId } = prepared;
      logger.info(SCOPE, `prepared request ${requestId} — signing on ${endpoint}`);
      let outcome: { response: Record<string, unknown> } | { error: { code: string; message: string } };
      try {
        const transport = this.deps.transport();
        if (!transport) {
          throw new Error("The fiscal device did not answer");
        }
        await transport.configure(endpoint);
        const reply = await transport.request({
          method: "POST",
          path: devicePath(endpoint, "invoices"),
          body: prepared.invoiceRequest,
          requestId: requestId.slice(0, DEVICE_REQUEST_ID_LENGTH),
          acceptLanguage: acceptLanguage(this.deps.locale()),
        });
        outcome = deviceOutcome(reply);
        if ("response" in outcome) {
          const number = outcome.response.invoiceNumber;
          logger.info(SCOPE, `device signed ${requestId} as ${typeof number === "string" && number !== "" ? number : "(no number)"}`);
        } else {
          logger.warn(SCOPE, `device refused ${requestId} with HTTP ${reply.status}`);
        }
      } catch (error) {
        outcome = { error: { code: "SDC_UNREACHABLE", message: failureText(error) || "The fiscal device did not answer" } };
        logger.error(SCOPE, `device did not answer for ${requestId}`, failureText(error) || undefined);
      }
      const commit: CommitInput = { id: request.id, requestId, logId, ...outcome };
      // Only a signed answer is kept: without one the back end keeps the request pending anyway.
      const keptId = "response" in outcome && this.deps.kept ? await this.deps.kept.keep(commit) : null;
      const committed = await this.sendCommit(commit, keptId);
      notices.dismiss(notice);
      return await this.settle(request.id, requestId, committed, messages);
    } catch (error) {
      notices.dismiss(notice);
      logger.error(SCOPE, `${kind} for invoice ${request.id} did not complete`, failureText(error) || undefined);
      throw error;
    }
  }

  // The commit, and the kept answer released once the back end has answered it.
  private async sendCommit(commit: CommitInput, keptId: number | null): Promise<CommitOutput> {
    let committed: CommitOutput;
    try {
      committed = await this.deps.api.commitFiscalization(commit);
    } catch (error) {
      if (keptId !== null && leavesQueued(error)) {
        logger.warn(SCOPE, `commit of ${commit.requestId} not answered — the device's answer is kept for the next sync pass`, failureText(error) || undefined);
        throw new FiscalizeFailure("invoices.commitKept", "The receipt is signed; its answer is kept and will be sent to the server when it can be reached");
      }
      if (keptId !== null) {
        await this.deps.kept?.release(keptId);
      }
      throw error;
    }
    if (keptId !== null) {
      await this.deps.kept?.release(keptId);
    }
    return committed;
  }

  private async settle(invoiceId: string, requestId: string, committed: CommitOutput, messages: FiscalizeMessages): Promise<boolean> {
    const { notices } = this.deps;
    if (committed.success) {
      logger.info(SCOPE, `committed ${requestId} as ${committed.fiscalNumber || "(no number)"}`);
      notices.success(messages.successMessage);
      this.deps.refresh(invoiceId);
      if (messages.printReceiptOnSuccess) {
        await this.printAfterSuccess(invoiceId);
      }
      return true;
    }
    logger.error(SCOPE, `server recorded ${requestId} as failed`, committed.error?.message);
    notices.error(committed.error?.message || messages.failureMessage);
    return false;
  }

  // A retry of an invoice whose signed answer is still kept commits that answer: the device is not
  // asked to sign the sale again.
  private async commitKept(keptId: number, commit: CommitInput, messages: FiscalizeMessages): Promise<boolean> {
    const { notices } = this.deps;
    const notice = notices.loading(messages.loadingMessage);
    logger.info(SCOPE, `committing the kept answer ${commit.requestId} for invoice ${commit.id}`);
    try {
      const committed = await this.sendCommit(commit, keptId);
      notices.dismiss(notice);
      return await this.settle(commit.id, commit.requestId, committed, messages);
    } catch (error) {
      notices.dismiss(notice);
      logger.error(SCOPE, `sale for invoice ${commit.id} did not complete`, failureText(error) || undefined);
      throw error;
    }
  }

  private async onServer(request: FiscalizeRequest, messages: FiscalizeMessages): Promise<boolean> {
    const accepted = await this.deps.api.fiscalizeInvoice(request);
    if (!accepted?.accepted || !accepted.jobId) {
      this.deps.notices.error(messages.failureMessage);
      return false;
    }
    await this.runJob(request.id, accepted.jobId, messages);
    return true;
  }

  private async runJob(invoiceId: string, jobId: string, messages: FiscalizeMessages): Promise<void> {
    const { t } = this.deps;
    await runJobWithProgress({
      jobId,
      read: (id) => this.deps.api.getJob(id),
      notices: this.deps.notices,
      texts: jobTexts(t),
      loadingMessage: messages.loadingMessage,
      successMessage: messages.successMessage,
      onSettled: () => this.deps.refresh(invoiceId),
      ...(this.deps.wait ? { wait: this.deps.wait } : {}),
    });
    if (messages.printReceiptOnSuccess) {
      await this.printAfterSuccess(invoiceId);
    }
  }

  // The signed receipt on the receipt printer; its failure never fails the fiscalization.
  async printAfterSuccess(invoiceId: string): Promise<void> {
    const { t, notices } = this.deps;
    try {
      const print = this.deps.printReceipt;
      if (!print) {
        return;
      }
      const invoice = await this.deps.api.getInvoice({ id: invoiceId });
      if (!invoice.fiscalJournal) {
        return;
      }
      const outcome = await print(invoice);
      if (outcome.ok || outcome.code === "NOT_DESKTOP") {
        return;
      }
      if (outcome.code === "NO_PRINTER") {
        notices.warning(t("invoices.receiptPrinterNotConfigured"));
        return;
      }
      notices.error(`${t("invoices.receiptPrintFailed")}: ${outcome.message ?? outcome.code ?? ""}`);
    } catch (error) {
      console.warn("Auto-print of fiscal receipt failed", error);
    }
  }
}

export function jobTexts(t: Translate): JobTexts {
  return {
    processing: t("jobs.processing"),
    completed: t("jobs.completed"),
    failed: t("jobs.failed"),
    timeout: t("jobs.timeout"),
    notFound: t("jobs.notFound"),
  };
}

// The fiscal actions of the invoice screen.
export type FiscalActionName = "fiscalize" | "copy" | "refund" | "copyOperation" | "retry";

interface ActionRow {
  flags: Omit<FiscalizeRequest, "id">;
  loading: string;
  success: string;
  failure: string;
  prints: boolean;
}

export const FISCAL_ACTIONS: Readonly<Record<FiscalActionName, ActionRow>> = {
  fiscalize: { flags: {}, loading: "invoices.fiscalizing", success: "invoices.toastFiscalized", failure: "invoices.toastFiscalizeFailed", prints: true },
  copy: { flags: { copy: true }, loading: "invoices.sendingCopy", success: "invoices.toastCopySent", failure: "invoices.toastFiscalCopyFailed", prints: false },
  refund: { flags: { refund: true }, loading: "invoices.sendingRefund", success: "invoices.toastRefundSent", failure: "invoices.toastFiscalRefundFailed", prints: false },
  copyOperation: { flags: { copy: true }, loading: "invoices.sendingCopy", success: "invoices.toastCopySent", failure: "invoices.toastFiscalCopyFailed", prints: false },
  retry: { flags: {}, loading: "invoices.retrying", success: "invoices.toastFiscalized", failure: "invoices.toastRetryFiscalizeFailed", prints: true },
};

export interface ActionOptions {
  // The stored copy or refund operation a "copyOperation" copies.
  sourceOperationId?: string;
  // The fiscalize action prints unless its caller turns it off.
  printReceipt?: boolean;
}

// Runs the screen's fiscal actions, one per invoice at a time: a second action on an invoice that is
// still being fiscalized, copied, refunded or retried is not started.
export class FiscalActions {
  private readonly busy = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly fiscalizer: Fiscalizer,
    private readonly deps: Pick<FiscalizeDeps, "notices" | "t">,
  ) {}

  isBusy(invoiceId: string): boolean {
    return this.busy.has(invoiceId);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async run(action: FiscalActionName, invoiceId: string, options: ActionOptions = {}): Promise<boolean> {
    if (this.busy.has(invoiceId)) {
      return false;
    }
    const row = FISCAL_ACTIONS[action];
    const { t, notices } = this.deps;
    const messages: FiscalizeMessages = {
      loadingMessage: t(row.loading),
      successMessage: t(row.success),
      failureMessage: t(row.failure),
      printReceiptOnSuccess: row.prints && (action !== "fiscalize" || options.printReceipt !== false),
    };
    this.setBusy(invoiceId, true);
    try {
      let ok: boolean;
      if (action === "retry") {
        ok = await this.fiscalizer.retry(invoiceId, messages);
      } else {
        const request: FiscalizeRequest = { id: invoiceId, ...row.flags };
        if (action === "copyOperation" && options.sourceOperationId) {
          request.sourceOperationId = options.sourceOperationId;
        }
        ok = await this.fiscalizer.fiscalize(request, messages);
      }
      // Every false answer has shown its own notice.
      return ok;
    } catch (error) {
      if (!(error instanceof JobWaitError)) {
        const detail = error instanceof FiscalizeFailure ? t(error.key) : failureText(error) || undefined;
        notices.error(messages.failureMessage, undefined, detail);
      }
      return false;
    } finally {
      this.setBusy(invoiceId, false);
    }
  }

  private setBusy(invoiceId: string, on: boolean): void {
    if (on) {
      this.busy.add(invoiceId);
    } else {
      this.busy.delete(invoiceId);
    }
    for (const listener of [...this.listeners]) {
      listener();
    }
  }
}

// While the invoice screen is open on the desktop route, the transport is configured once.
export async function configureTransportOnOpen(settings: RouteSettings, transport: SdcTransport | null): Promise<void> {
  const endpoint = (settings.apiEndpoint ?? "").trim();
  if (!transport || endpoint === "" || !usesDesktopRoute(settings)) {
    return;
  }
  try {
    await transport.configure(endpoint);
  } catch (error) {
    console.warn("SDC transport could not be configured", error);
  }
}

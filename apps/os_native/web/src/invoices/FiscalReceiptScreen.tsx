// A fiscal receipt on the invoices screen, new or saved: the form over the device's status and tax
// rates (this machine's fiscal processor's while the back end is out of reach), the PIN dialog when
// the device asks for one, and the submit road; the form keeps every value after a failure.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate, useRouterState } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import { api, sessionToken } from "../app/services";
import { useRootSession } from "../app/Root";
import { readLocalFiscalStatus } from "../bridge/fiscalStatus";
import { queryKey } from "../contract/client";
import { connectivity, isNetworkFailure } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { offlineReadiness } from "../fiscal/deviceStatus";
import { useDeviceStatus, useVerifyPin, verifyPinLocally } from "../fiscal/deviceServices";
import { offlineCapable, readPosContext } from "../fiscal/offlineContext";
import { fiscalizeOffline, offlineTaxRates } from "../fiscal/offlineServices";
import { screenOffline } from "../fiscal/offlineSwitch";
import { PinDialog } from "../fiscal/PinDialog";
import { submitPin } from "../fiscal/pinEntry";
import { fiscalActions } from "../fiscal/services";
import { useTranslations } from "../i18n/MessageProvider";
import { ReceiptActions } from "../documents/fiscalReceipt/ReceiptActions";
import { printReceipt } from "../receipt/print";
import { isAdvanceForm } from "./advances/issue";
import { useAdvanceSubmit, type AdvancesNavigationState } from "./advances/useAdvanceSubmit";
import type { SavedInvoice } from "./editing";
import { FiscalInvoiceForm } from "./FiscalInvoiceForm";
import { buildInvoiceRecord } from "./record";
import { submitFiscalReceipt, type SubmitDeps } from "./submit";
import { fiscalTaxRates, taxOptions as optionsFor } from "./taxes";

export const OFFLINE_TAX_RATES_KEY = ["fiscal", "offlineTaxRates"] as const;

export default function FiscalReceiptScreen({ invoice = null, startAsAdvance = false }: { invoice?: SavedInvoice | null; startAsAdvance?: boolean }) {
  const t = useTranslations("pos");
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const offline = useOffline();
  const { session } = useRootSession();
  const device = useDeviceStatus();
  const verify = useVerifyPin();
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<{ key?: string; text?: string } | null>(null);
  const [pinOpen, setPinOpen] = useState(false);
  const [pinError, setPinError] = useState<string | null>(null);
  // The draft made by an earlier press, so that a retry changes it rather than making another.
  const created = useRef<string | null>(invoice?.id ?? null);

  const status = device.data as { error?: unknown; status?: { isPinRequired?: unknown } } | undefined;
  const pinRequired = status !== undefined && !status.error && status.status?.isPinRequired === true;
  const [pinDismissed, setPinDismissed] = useState(false);
  useEffect(() => {
    if (!pinRequired) {
      setPinDismissed(false);
    }
  }, [pinRequired]);

  const user = session?.user ?? null;
  const cashierName = user?.name ?? readPosContext()?.cashier ?? "";
  const unreachable = screenOffline(offline, isNetworkFailure(device.query.error));
  const localRates = useQuery({ queryKey: OFFLINE_TAX_RATES_KEY, queryFn: offlineTaxRates, enabled: unreachable, retry: false, staleTime: 60_000 });
  const rates = fiscalTaxRates({ offline: unreachable, offlineRates: localRates.data, onlineRates: device.taxRates });
  const options = useMemo(() => optionsFor("fiscalization", rates), [rates]);
  const settings = device.settings as { restrictedPaymentTypes?: boolean } | undefined;
  const block = device.blockReason;

  // A new advance goes its own road; the order it is paid on may come with the navigation.
  const advanceOrderId = useRouterState({ select: (s) => (s.location.state as AdvancesNavigationState | undefined)?.advanceOrderId ?? null });
  const advanceSubmit = useAdvanceSubmit({
    block: () => block,
    setError,
    setSubmitting,
    askPin: () => {
      setPinDismissed(false);
      setPinOpen(true);
    },
  });

  const deps: SubmitDeps = {
    createInvoice: (input) => api.pos.createInvoice(input),
    updateInvoice: (input) => api.pos.updateInvoice(input),
    finalizeInvoice: (input) => api.pos.finalizeInvoice(input),
    fiscalize: (id) => fiscalActions().run("fiscalize", id),
    signOffline: (input) => fiscalizeOffline(input),
    printOffline: async (result) => {
      await printReceipt({ fiscalJournal: result.journal ?? "", fiscalQrCode: result.qrCode ?? undefined });
    },
    block: () => block,
    offlineReady: async () => offlineCapable() && offlineReadiness(await readLocalFiscalStatus()) === "ready",
    serverUnreachableNow: () => connectivity.isOffline(),
  };

  const submit = async (form: FormData) => {
    if (!invoice && isAdvanceForm(form)) {
      return advanceSubmit.submit(form);
    }
    setError(null);
    const built = buildInvoiceRecord(form);
    if (!built.ok) {
      setError({ key: built.error });
      return;
    }
    setSubmitting(true);
    try {
      const outcome = await submitFiscalReceipt(built.record, deps, created.current ?? undefined);
      if (!outcome.ok && "pinRequired" in outcome) {
        setPinDismissed(false);
        setPinOpen(true);
        return;
      }
      if (!outcome.ok) {
        created.current = outcome.invoiceId ?? created.current;
        setError(outcome.error.key || outcome.error.text ? outcome.error : null);
        return;
      }
      created.current = outcome.invoiceId;
      if (outcome.invoiceId) {
        void queryClient.invalidateQueries({ queryKey: queryKey("pos.getInvoice", { id: outcome.invoiceId }) });
      }
      if (outcome.kind === "saved") {
        toast.success(t("invoices.toastDraftSaved"));
      } else if (outcome.kind === "signed-offline") {
        toast.success(t("invoices.toastFiscalized"));
      }
      void navigate({ to: "/pos/invoices", search: outcome.invoiceId ? { invoice: outcome.invoiceId } : {} });
    } finally {
      setSubmitting(false);
    }
  };

  const enterPin = (pin: string) =>
    void submitPin(pin, {
      offline,
      verifyOffline: verifyPinLocally,
      verify: verify.verify,
      t,
      success: (text) => toast.success(text),
      error: (text) => toast.error(text),
      setDialogError: setPinError,
      close: () => {
        setPinOpen(false);
        setPinDismissed(true);
      },
      refetchStatus: () => void device.refetch(),
    });

  return (
    <div className="page invoice-page" data-fiscal-receipt="">
      <FiscalInvoiceForm
        taxOptions={options}
        block={block}
        restrictedPaymentTypes={settings?.restrictedPaymentTypes === true}
        cashierName={cashierName}
        userId={user?.id ?? readPosContext()?.userId ?? ""}
        submitting={submitting}
        error={error}
        onSubmit={(form) => void submit(form)}
        onCancel={() => void navigate({ to: "/pos/invoices", search: startAsAdvance ? { documentKind: "advance" } : {} })}
        invoice={invoice}
        manageCategoriesLink={<Link to="/settings/categories">{t("invoices.categoriesManage")}</Link>}
        taxRates={rates}
        startAsAdvance={startAsAdvance}
        advanceOrderId={advanceOrderId}
      />
      {invoice?.fiscalJournal ? (
        <ReceiptActions
          journal={invoice.fiscalJournal}
          qrCode={invoice.fiscalQrCode}
          advertisement={invoice.advertisement}
          fiscalNumber={invoice.fiscalNumber}
          client={api}
          invoiceId={invoice.id}
          token={() => sessionToken.getToken()}
        />
      ) : null}
      {advanceSubmit.dialog}
      <PinDialog
        open={pinOpen || (pinRequired && !pinDismissed && (!invoice || invoice.state === "draft"))}
        onOpenChange={(next) => {
          if (!next) {
            setPinOpen(false);
            setPinDismissed(true);
            setPinError(null);
          }
        }}
        onSubmitPin={enterPin}
        isSubmitting={verify.pending}
        errorMessage={pinError}
      />
    </div>
  );
}

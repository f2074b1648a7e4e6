// A plain, e-invoicing or credit-note document on the invoices screen, new or saved: the layout by
// screen width and document, the submit road with SEF sending or fiscalization after "process", and
// on narrow screens a saved document shown read-only until "edit" is chosen.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { useRootSession } from "../../app/Root";
import { useNarrow } from "../../app/shell/useNarrow";
import { queryKey } from "../../contract/client";
import { readPosContext } from "../../fiscal/offlineContext";
import { fiscalActions } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import FiscalReceiptScreen from "../FiscalReceiptScreen";
import { buildInvoiceRecord } from "../record";
import { formKind, type CreateIntent, type Direction, type PageIntent } from "./formChoice";
import { NarrowSummary } from "./NarrowSummary";
import { sefSendDeps } from "./sefServices";
import { sendInvoiceToSef } from "./sendToSef";
import { StandardInvoiceForm, type FormLayout, type SavedDocument } from "./StandardInvoiceForm";
import { submitStandard, type StandardSubmitDeps } from "./submitStandard";

export interface StandardScreenProps {
  invoice?: SavedDocument | null;
  intent?: CreateIntent | null;
  pageIntent: PageIntent;
  initialDirection?: Direction | null;
  // The id of the invoice a credit note is created from.
  creditNoteFor?: string | null;
}

export default function StandardInvoiceScreen(props: StandardScreenProps) {
  const t = useTranslations("pos");
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const narrow = useNarrow();
  const { session } = useRootSession();
  const invoice = props.invoice ?? null;
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<{ key?: string; text?: string } | null>(null);
  const [editChosen, setEditChosen] = useState(false);
  // The draft made by an earlier press, so that a retry changes it rather than making another.
  const created = useRef<string | null>(invoice?.id ?? null);
  const sourceId = props.creditNoteFor ?? null;
  const source = useQuery({ queryKey: queryKey("pos.getInvoice", { id: sourceId ?? "" }), queryFn: () => api.pos.getInvoice({ id: sourceId! }), enabled: sourceId !== null, retry: false });

  const intent = props.intent ?? (props.pageIntent === "efaktura" && !invoice && !sourceId ? "issue_einvoice" : null);
  const kind = formKind({ editing: invoice, intent, pageIntent: props.pageIntent, wide: !narrow });

  // Issuing a fiscal receipt is the fiscal form's.
  if (kind === "fiscal" && !invoice && !sourceId) {
    return <FiscalReceiptScreen />;
  }
  if (sourceId && source.isPending) {
    return (
      <div className="page invoice-page">
        <p data-invoice-loading="">{t("invoices.formLoading")}</p>
      </div>
    );
  }
  if (sourceId && source.isError) {
    return (
      <div className="page invoice-page">
        <p className="form-error" role="alert">
          {t("invoices.formLoadFailed")} {source.error.message}
        </p>
      </div>
    );
  }
  const creditSource = (sourceId ? (source.data as SavedDocument | undefined) : null) ?? null;

  const deps: StandardSubmitDeps = {
    createInvoice: (input) => api.pos.createInvoice(input),
    updateInvoice: (input) => api.pos.updateInvoice(input),
    finalizeInvoice: (input) => api.pos.finalizeInvoice(input),
    sendToSef: (id) => sendInvoiceToSef(id, sefSendDeps()),
    fiscalize: (id) => fiscalActions().run("fiscalize", id),
  };

  const submit = async (form: FormData) => {
    setError(null);
    const built = buildInvoiceRecord(form, { createFromInvoiceForCreditNote: creditSource ? { id: creditSource.id, fiscalNumber: creditSource.fiscalNumber ?? null, issuedAt: creditSource.issuedAt } : null });
    if (!built.ok) {
      setError({ key: built.error });
      return;
    }
    setSubmitting(true);
    try {
      const outcome = await submitStandard(built.record, deps, created.current ?? undefined);
      if (!outcome.ok) {
        created.current = outcome.invoiceId ?? created.current;
        setError(outcome.error.key || outcome.error.text ? outcome.error : null);
        return;
      }
      created.current = outcome.invoiceId;
      void queryClient.invalidateQueries({ queryKey: queryKey("pos.getInvoice", { id: outcome.invoiceId }) });
      if (outcome.kind === "saved") {
        toast.success(t("invoices.toastDraftSaved"));
      } else if (outcome.kind === "issued") {
        toast.success(t("invoices.toastFinalized"));
      }
      void navigate({ to: "/pos/invoices", search: { invoice: outcome.invoiceId } });
    } finally {
      setSubmitting(false);
    }
  };

  if (narrow && invoice && !editChosen) {
    return (
      <div className="page invoice-page">
        <NarrowSummary invoice={invoice} onEdit={invoice.state === "draft" ? () => setEditChosen(true) : null} onClose={() => void navigate({ to: "/pos/invoices", search: {} })} />
      </div>
    );
  }

  const layout: FormLayout = narrow
    ? invoice
      ? "standard"
      : "wizard"
    : (invoice && invoice.state === "draft") || (!invoice && props.pageIntent === "invoice" && intent !== "issue_einvoice")
      ? "draft"
      : "standard";
  const user = session?.user ?? null;
  const context = readPosContext();
  return (
    <div className="page invoice-page" data-standard-invoice="">
      <StandardInvoiceForm
        layout={layout}
        efakturaForm={kind === "efaktura"}
        invoice={invoice}
        intent={intent}
        pageIntent={props.pageIntent}
        initialDirection={props.initialDirection ?? null}
        creditNoteSource={creditSource}
        userId={user?.id ?? context?.userId ?? ""}
        companyTin={context?.companyId ?? ""}
        submitting={submitting}
        error={error}
        onSubmit={(form) => void submit(form)}
        onCancel={() => void navigate({ to: "/pos/invoices", search: {} })}
        manageCategoriesLink={<Link to="/settings/categories">{t("invoices.categoriesManage")}</Link>}
        narrow={narrow}
      />
    </div>
  );
}

// The fiscal receipt form: invoice and transaction type, the customer and the buyer's fiscal
// identification, the categories, the referent receipt of a refund, the lines, the invoice discount,
// totals and tax groups, the payments, and the footer whose buttons say why they are disabled. Opened
// on a saved invoice it starts from the invoice's values; a final one is shown without changes.
import "./invoices.css";

import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";

import { api } from "../app/services";
import { SearchLookup } from "../blocks/parts";
import { codeLabel, TRANSACTION_TYPE_OPTIONS, useFiscalFormCodes, type FiscalCode, type TaxLabelOption } from "../fiscal/codeTables";
import type { BlockReason } from "../fiscal/deviceStatus";
import { createBlockedBy, qualifiesForOfflineSigning } from "../fiscal/offlineSwitch";
import { currentLocale } from "../i18n/locale";
import { useTranslations } from "../i18n/MessageProvider";
import { CategoryPicker } from "./CategoryPicker";
import { editAccess, linesOf, partnerForTin, provisionalPartner, type SavedInvoice } from "./editing";
import { additionalDataOpen, fiscalInvoiceTypes, footerBlock, takesPartnerTin } from "./fiscalForm";
import { LineEditor } from "./LineEditor";
import { lineProblem, lineTotal, type FormLine } from "./lines";
import { searchPartners, TIN_LOOKUP_PAGE_SIZE, type PartnerHit } from "./lookups";
import { invoiceAmounts, money2, parseNumber } from "./money";
import { PaymentEditor } from "./PaymentEditor";
import { amountsOf, paymentList, type ExtraLine } from "./paymentEditor";
import { isAdvanceSale, paymentsAcceptable } from "./payments";
import { AdvancePreview, AdvanceSection } from "./advances/AdvanceSection";
import { advanceFooter } from "./advances/rules";
import { useAdvanceOrder } from "./advances/useAdvanceOrder";
import type { SubmitIntent } from "./record";
import { taxBreakdown } from "./taxes";

export interface FiscalFormProps {
  taxOptions: readonly TaxLabelOption[];
  block: BlockReason | null;
  restrictedPaymentTypes?: boolean;
  // The cashier's name, which fiscal receipts carry in cashierTin.
  cashierName: string;
  userId: string;
  submitting: boolean;
  // The failure of the last submission: a message key or another refusal's own text.
  error: { key?: string; text?: string } | null;
  onSubmit: (form: FormData, intent: SubmitIntent) => void;
  onCancel: () => void;
  now?: () => Date;
  // The saved invoice being edited; none for a new receipt.
  invoice?: SavedInvoice | null;
  // Where categories are managed, offered when there are none.
  manageCategoriesLink?: ReactNode;
  // The device's current tax rates, for the advance's fiscal lines.
  taxRates?: unknown;
  // A new receipt opened as an advance, on this order when given.
  startAsAdvance?: boolean;
  advanceOrderId?: string | null;
}

interface ReferentHit {
  invoiceId: string;
  fiscalInvoiceNumber: string;
  sdcDateTime: Date;
  amount: string;
}

function localDateTime(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function savedTime(value: Date | string | undefined): Date | null {
  const d = value === undefined ? null : new Date(value);
  return d && !Number.isNaN(d.getTime()) ? d : null;
}

function discountText(value: string | null | undefined): string {
  const n = parseNumber(value ?? "");
  return n > 0 ? String(n) : "";
}

export function FiscalInvoiceForm(props: FiscalFormProps) {
  const t = useTranslations("pos");
  const locale = currentLocale();
  const codes = useFiscalFormCodes();
  const saved = props.invoice ?? null;
  const access = editAccess(saved);
  const [issuedAt] = useState(() => savedTime(saved?.issuedAt) ?? (props.now ?? (() => new Date()))());
  const [invoiceType, setInvoiceType] = useState(() => String(saved?.invoiceType ?? (props.startAsAdvance ? 4 : 0)));
  const [transactionType, setTransactionType] = useState(() => String(saved?.transactionTypeNumeric ?? saved?.transactionType ?? 0));
  const [partner, setPartner] = useState<PartnerHit | null>(() => provisionalPartner(saved?.buyerTin));
  const [idKind, setIdKind] = useState(() => saved?.buyerIdentificationKind || "10");
  const [idValue, setIdValue] = useState(() => saved?.buyerIdentificationValue ?? "");
  const [optionalKind, setOptionalKind] = useState(() => saved?.buyerOptionalFieldKind ?? "");
  const [optionalValue, setOptionalValue] = useState(() => saved?.buyerOptionalFieldValue ?? "");
  const [detailsOpen, setDetailsOpen] = useState<boolean | null>(null);
  const [referentManual, setReferentManual] = useState(false);
  const [referentNumber, setReferentNumber] = useState(() => saved?.referentDocumentNumber ?? "");
  const [referentTime, setReferentTime] = useState(() => {
    const at = savedTime(saved?.referentDocumentDT);
    return at ? localDateTime(at) : "";
  });
  const [lines, setLinesState] = useState<FormLine[]>(() => (saved ? linesOf(saved, props.taxOptions) : []));
  const [discount, setDiscount] = useState(() => discountText(saved?.discountPercent));
  const [amounts, setAmounts] = useState<Record<number, string>>(() => amountsOf(saved?.payments));
  const [extras, setExtras] = useState<ExtraLine[]>([]);
  const [categoryIds, setCategoryIds] = useState<string[]>(() => (saved?.categories ?? []).map((c) => c.id));
  const [triedLines, setTriedLines] = useState(false);
  const [advertisement, setAdvertisement] = useState("");
  const [advanceIssuedAt, setAdvanceIssuedAt] = useState(() => localDateTime(issuedAt).slice(0, 16));

  // The saved lines are read again while untouched when the tax options arrive: whether they were
  // kept net of tax depends on the options' rates.
  const linesTouched = useRef(false);
  const setLines = (next: FormLine[]) => {
    linesTouched.current = true;
    setLinesState(next);
  };
  useEffect(() => {
    if (saved && !linesTouched.current) {
      setLinesState(linesOf(saved, props.taxOptions));
    }
  }, [saved, props.taxOptions]);

  // The saved buyer is shown by its TIN until a partner with exactly that TIN is found.
  const provisionalTin = partner && partner.id === "" ? (partner.tin ?? "") : "";
  const tinLookup = useQuery({
    queryKey: ["invoice-form", "partner-tin", provisionalTin],
    queryFn: () => searchPartners(provisionalTin, "customer", TIN_LOOKUP_PAGE_SIZE),
    enabled: provisionalTin !== "",
    retry: false,
    staleTime: Infinity,
  });
  useEffect(() => {
    const found = tinLookup.data ? partnerForTin(provisionalTin, tinLookup.data) : null;
    if (found) {
      setPartner((current) => (current && current.id === "" && current.tin === found.tin ? found : current));
    }
  }, [tinLookup.data, provisionalTin]);

  const totals = invoiceAmounts(lines.map(lineTotal), discount);
  const total = totals.amount;
  const breakdown = useMemo(
    () => taxBreakdown(lines.map((l) => ({ tax: l.tax, totalAmount: lineTotal(l) })), props.taxOptions),
    [lines, props.taxOptions],
  );
  const advance = isAdvanceSale(invoiceType, transactionType);
  const advanceOrder = useAdvanceOrder({
    active: advance && !saved,
    hasEntries: lines.length > 0 || paymentList(amounts, extras, total, false).length > 0,
    clearEntries: () => {
      setLinesState([]);
      setAmounts({});
      setExtras([]);
    },
    setLines: setLinesState,
  });
  // An advance's payments cover at most the chosen order's remaining amount.
  const cover = advance && !saved ? advanceOrder.cover(total) : total;
  const payments = paymentList(amounts, extras, cover, advance);
  // A plain sale can still be signed on this machine while the back end is out of reach.
  // A saved invoice is on the server already: it is never signed on this machine instead.
  const qualifies = !saved && qualifiesForOfflineSigning({ direction: "sales", invoiceType: Number(invoiceType), transactionType: Number(transactionType), referentDocumentNumber: referentNumber, itemCount: lines.length });
  const deviceBlock = createBlockedBy(props.block, qualifies);
  const advanceBlock = advance && !saved ? advanceFooter({ block: deviceBlock, lineCount: lines.length, payments, acceptable: paymentsAcceptable(cover, payments, true) }) : null;
  const blocked = advanceBlock ? advanceBlock.save : footerBlock({ block: deviceBlock, invoiceType, transactionType, lineCount: lines.length, total, payments });
  const processBlocked = advanceBlock ? advanceBlock.process : blocked;
  const refund = transactionType === "1";
  const normalSale = invoiceType === "0" && transactionType === "0";
  const partnerTin = partner?.tin ?? "";
  const open = detailsOpen ?? additionalDataOpen({ kind: idKind, value: idValue, partnerTin, optionalKind, optionalValue });

  const choosePartner = (hit: PartnerHit | null) => {
    setPartner(hit);
    if (takesPartnerTin(idKind)) {
      setIdValue(hit?.tin ?? "");
    }
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (access.locked) {
      return;
    }
    const submitter = (event.nativeEvent as SubmitEvent).submitter as HTMLButtonElement | null;
    const intent: SubmitIntent = submitter?.value === "process" ? "process" : "save";
    setTriedLines(true);
    if (lines.some((l) => lineProblem(l) !== null) || (intent === "process" && lines.length === 0)) {
      return;
    }
    const data = new FormData(event.currentTarget);
    data.set("submitIntent", intent);
    props.onSubmit(data, intent);
  };

  const linesProblem = intentProblem(lines);
  const errorText = props.error ? (props.error.key ? t(props.error.key) : props.error.text ?? "") : "";
  return (
    <form className="invoice-form fiscal-form" data-fiscal-form="" onSubmit={submit} noValidate>
      <h1>{t(saved ? "invoices.formHeaderEditSalesFiscal" : "invoices.formHeaderCreateSalesFiscal")}</h1>
      <fieldset className="invoice-form-body" disabled={access.locked}>
      <input type="hidden" name="processingKind" value="fiscalization" />
      <input type="hidden" name="direction" value="sales" />
      {advance && !saved ? null : <input type="hidden" name="issuedAt" value={issuedAt.toISOString()} />}
      <input type="hidden" name="userId" value={props.userId} />
      <input type="hidden" name="cashierTin" value={props.cashierName} />
      <input type="hidden" name="amount" value={cover.toFixed(2)} />
      <input type="hidden" name="buyerTin" value={partnerTin} />
      <input type="hidden" name="buyerPartnerId" value={partner?.id ?? ""} />

      <div className="form-grid">
        <div className="field">
          <label htmlFor="fiscal-invoice-type">{t("invoices.fieldInvoiceType")}</label>
          <select id="fiscal-invoice-type" name="invoiceType" value={invoiceType} onChange={(e) => setInvoiceType(e.target.value)}>
            {fiscalInvoiceTypes(invoiceType).map((o) => (
              <option key={o.value} value={o.value}>
                {t(o.labelKey)}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label htmlFor="fiscal-transaction-type">{t("invoices.fieldTransactionType")}</label>
          <select id="fiscal-transaction-type" name="transactionTypeNumeric" value={transactionType} onChange={(e) => setTransactionType(e.target.value)}>
            {TRANSACTION_TYPE_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {t(o.labelKey)}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <span className="label">{t("invoices.fieldCustomer")}</span>
          <SearchLookup<PartnerHit>
            queryKey={["invoice-form", "partners", "customer"]}
            search={(text) => searchPartners(text, "customer")}
            itemKey={(p) => p.id}
            inputLabel={t("invoices.fieldCustomer")}
            placeholder={t("invoices.partnerLookup")}
            renderItem={(p) => (
              <span className="lookup-partner" data-partner-id={p.id}>
                <strong>{p.name || p.tin}</strong>
                {p.name && p.tin ? <span>{p.tin}</span> : null}
              </span>
            )}
            selected={partner}
            onSelect={choosePartner}
            onClear={() => choosePartner(null)}
          />
        </div>
        <CategoryPicker selected={categoryIds} onChange={setCategoryIds} held={saved?.categories ?? []} disabled={access.locked} manageLink={props.manageCategoriesLink} />
      </div>

      <details className="fiscal-details" open={open} onToggle={(e) => setDetailsOpen((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>{t("invoices.additionalFiscalData")}</summary>
        <div className="form-grid">
          <CodeAndValueFields
            id="buyer-id"
            name="buyerIdentification"
            codes={codes.buyerIdentificationCodes}
            locale={locale}
            kindLabel={t("invoices.buyerIdentificationKind")}
            valueLabel={t("invoices.buyerIdentificationValue")}
            kind={[idKind, setIdKind]}
            value={[idValue, setIdValue]}
          />
          {normalSale ? (
            <CodeAndValueFields
              id="buyer-optional"
              name="buyerOptionalField"
              codes={codes.buyerOptionalFieldCodes}
              locale={locale}
              kindLabel={t("invoices.buyerOptionalFieldKind")}
              valueLabel={t("invoices.buyerOptionalFieldValue")}
              noneLabel={t("invoices.buyerOptionalFieldNone")}
              kind={[optionalKind, setOptionalKind]}
              value={[optionalValue, setOptionalValue]}
            />
          ) : null}
        </div>
      </details>

      {advance && !saved ? (
        <AdvanceSection
          state={advanceOrder}
          creating
          presetOrderId={props.advanceOrderId}
          now={props.now ?? (() => new Date())}
          advertisement={[advertisement, setAdvertisement]}
          issuedAt={[advanceIssuedAt, setAdvanceIssuedAt]}
        />
      ) : null}

      {refund ? (
        <section className="referent" data-referent="">
          <h3>{t("invoices.referentTitle")}</h3>
          <label className="checkbox">
            <input type="checkbox" checked={referentManual} onChange={(e) => setReferentManual(e.target.checked)} /> {t("invoices.referentManualEntry")}
          </label>
          {referentManual ? (
            <div className="form-grid">
              <div className="field">
                <label htmlFor="referent-number">{t("invoices.referentNumber")}</label>
                <input id="referent-number" value={referentNumber} onChange={(e) => setReferentNumber(e.target.value)} />
              </div>
              <div className="field">
                <label htmlFor="referent-time">{t("invoices.referentTime")}</label>
                <input id="referent-time" type="datetime-local" step="1" value={referentTime} onChange={(e) => setReferentTime(e.target.value)} />
              </div>
            </div>
          ) : (
            <SearchLookup<ReferentHit>
              queryKey={["invoice-form", "referent", invoiceType]}
              search={async (text) =>
                (
                  await api.pos.searchReferentFiscalInvoices({
                    search: text,
                    page: 1,
                    pageSize: 15,
                    ...(saved ? { excludeInvoiceId: saved.id } : {}),
                    ...(invoiceType === "4" ? { referentKind: "advance_sale" as const } : {}),
                  })
                ).data
              }
              itemKey={(r) => r.invoiceId}
              inputLabel={t("invoices.referentSearch")}
              placeholder={t("invoices.referentSearch")}
              renderItem={(r) => (
                <span className="lookup-referent">
                  <strong>{r.fiscalInvoiceNumber}</strong>
                  <span>{r.sdcDateTime.toLocaleString(locale, { dateStyle: "short", timeStyle: "medium" })}</span>
                  <span>
                    {money2(parseNumber(r.amount))} {t("invoices.currencyRsd")}
                  </span>
                </span>
              )}
              selected={referentNumber ? { invoiceId: "", fiscalInvoiceNumber: referentNumber, sdcDateTime: new Date(referentTime), amount: "" } : null}
              onSelect={(r) => {
                setReferentNumber(r.fiscalInvoiceNumber);
                setReferentTime(localDateTime(r.sdcDateTime));
              }}
              onClear={() => {
                setReferentNumber("");
                setReferentTime("");
              }}
            />
          )}
          <input type="hidden" name="referentDocumentNumber" value={referentNumber} />
          <input type="hidden" name="referentDocumentDT" value={referentTime ? new Date(referentTime).toISOString() : ""} />
        </section>
      ) : null}

      <LineEditor lines={lines} onChange={setLines} kind="fiscalization" taxOptions={props.taxOptions} showProblems={triedLines} readOnly={access.linesReadOnly || advanceOrder.linesLocked} />

      <section className="invoice-totals" data-invoice-totals="">
        <div className="field inline">
          <label htmlFor="invoice-discount">{t("invoices.invoiceDiscountPercent")}</label>
          <input id="invoice-discount" name="discountPercent" inputMode="decimal" value={discount} onChange={(e) => setDiscount(e.target.value)} />
        </div>
        <dl>
          <dt>{t("invoices.linesTotal")}</dt>
          <dd>{money2(totals.linesTotal)}</dd>
          <dt>{t("invoices.invoiceDiscount")}</dt>
          <dd>{money2(totals.discount)}</dd>
          {breakdown.shown
            ? breakdown.groups.map((g) => (
                <div key={g.label} className="tax-group">
                  <dt>{t("invoices.taxGroup", { label: g.label })}</dt>
                  <dd>{money2(g.tax)}</dd>
                </div>
              ))
            : null}
          <dt>{t("invoices.taxTotal")}</dt>
          <dd>{money2(breakdown.tax)}</dd>
          <dt>{t("invoices.total")}</dt>
          <dd data-invoice-total="">
            {money2(total)} {t("invoices.currencyRsd")}
          </dd>
        </dl>
      </section>

      {advance && !saved ? <AdvancePreview lines={lines.map((l) => ({ taxLabel: l.tax, totalAmount: lineTotal(l) }))} amount={payments.reduce((s, p) => s + p.amount, 0)} currentTaxRates={props.taxRates} /> : null}

      <PaymentEditor total={cover} amounts={amounts} onAmounts={setAmounts} extras={extras} onExtras={setExtras} restricted={props.restrictedPaymentTypes === true} partial={advance} allowExtraLines />

      </fieldset>
      {errorText ? (
        <p className="form-error" role="alert" data-form-error="">
          {errorText}
        </p>
      ) : null}
      {access.locked ? (
        <footer className="invoice-footer">
          <button type="button" className="btn" onClick={props.onCancel}>
            {t("invoices.previewClose")}
          </button>
        </footer>
      ) : (
        <footer className="invoice-footer">
          {blocked || processBlocked || linesProblem ? <p className="footer-reason" data-footer-reason="">{t(blocked ?? processBlocked ?? linesProblem!)}</p> : null}
          <button type="button" className="btn" onClick={props.onCancel}>
            {t("invoices.buttonCancel")}
          </button>
          {access.hideSave ? null : (
            <button type="submit" value="save" className="btn" disabled={props.submitting || blocked !== null}>
              {props.submitting ? t("invoices.saving") : t(saved ? "invoices.formSave" : "invoices.formSaveDraft")}
            </button>
          )}
          <button type="submit" value="process" className="btn primary" disabled={props.submitting || processBlocked !== null || lines.length === 0}>
            {t("invoices.formFiscalize")}
          </button>
        </footer>
      )}
    </form>
  );
}

// A code from one of the fiscal code tables and the value it names: the fields `${name}Kind` and
// `${name}Value`; with `noneLabel`, no code is a choice too.
function CodeAndValueFields(props: {
  id: string;
  name: string;
  codes: readonly FiscalCode[];
  locale: string;
  kindLabel: string;
  valueLabel: string;
  noneLabel?: string;
  kind: readonly [string, (v: string) => void];
  value: readonly [string, (v: string) => void];
}) {
  const [kind, setKind] = props.kind;
  const [value, setValue] = props.value;
  return (
    <>
      <div className="field">
        <label htmlFor={`${props.id}-kind`}>{props.kindLabel}</label>
        <select id={`${props.id}-kind`} name={`${props.name}Kind`} value={kind} onChange={(e) => setKind(e.target.value)}>
          {props.noneLabel === undefined ? null : <option value="">{props.noneLabel}</option>}
          {props.codes.map((c) => (
            <option key={c.code} value={c.code}>
              {c.code} · {codeLabel(c, props.locale)}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor={`${props.id}-value`}>{props.valueLabel}</label>
        <input id={`${props.id}-value`} name={`${props.name}Value`} value={value} onChange={(e) => setValue(e.target.value)} />
      </div>
    </>
  );
}

function intentProblem(lines: readonly FormLine[]): string | null {
  return lines.length === 0 ? "invoices.mobileNeedItem" : null;
}

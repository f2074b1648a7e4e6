// Plain, e-invoicing and credit-note documents: the standard form, the wide draft layout with its
// cards and footer, and on narrow screens the three-step creation wizard. Every layout submits the
// same named fields; the e-invoicing switch follows the buyer's registration on SEF until it is
// changed by hand, and a currency other than RSD turns it off.
import "../invoices.css";
import "./standard.css";

import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useReducer, useRef, useState, type FormEvent, type ReactNode } from "react";

import { api } from "../../app/services";
import { SearchLookup } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { CategoryPicker } from "../CategoryPicker";
import { editAccess, linesOf, type SavedInvoice } from "../editing";
import { LineEditor } from "../LineEditor";
import { lineProblem, lineTotal, type FormLine } from "../lines";
import { TIN_LOOKUP_PAGE_SIZE } from "../lookups";
import { CURRENCIES, invoiceAmounts, lineAmounts, money2, parseNumber } from "../money";
import type { SubmitIntent } from "../record";
import { RATE_OPTIONS, taxBreakdown, taxToRate } from "../taxes";
import { searchCounterparties, type CounterpartyHit } from "./counterparty";
import { addDays, belgradeDate, DUE_TERMS, dueBeforeIssue, termDays } from "./dueDate";
import { creationChecklist, initials, lineDiscounts, processButtonKey, sentKind, startDirection, startInvoiceType, titleKey, type CreateIntent, type Direction, type PageIntent } from "./formChoice";
import { LineFields, NarrowLines } from "./NarrowLines";
import { followedSwitch, sefStateOf, switchStep, type SefState } from "./sefSwitch";
import { clampStep, nextBlocked, WIZARD_STEPS } from "./wizard";

export const FORM_ERROR_DUE_BEFORE_ISSUE = "invoices.formErrorDueBeforeIssue";
const SEF_CHECK_FRESH_MS = 5 * 60_000;

// The parts of a saved plain or e-invoicing document the form reads beyond the fiscal ones.
export interface SavedDocument extends SavedInvoice {
  direction: string;
  type?: string | undefined;
  currency?: string | undefined;
  dueDate?: string | null | undefined;
  supplierTin?: string | undefined;
  documentNumber?: string | undefined;
  advertisement?: string | null | undefined;
  fiscalNumber?: string | undefined;
  createdAt?: Date | string | undefined;
}

export type FormLayout = "draft" | "standard" | "wizard";

export interface StandardFormProps {
  layout: FormLayout;
  // The e-invoicing form: the document goes to SEF, in RSD.
  efakturaForm?: boolean;
  invoice?: SavedDocument | null;
  intent?: CreateIntent | null;
  pageIntent: PageIntent;
  initialDirection?: Direction | null;
  // The invoice a credit note is created from.
  creditNoteSource?: SavedDocument | null;
  userId: string;
  // The organisation's company id, which plain documents carry in cashierTin.
  companyTin: string;
  submitting: boolean;
  error: { key?: string; text?: string } | null;
  onSubmit: (form: FormData, intent: SubmitIntent) => void;
  onCancel: () => void;
  now?: () => Date;
  manageCategoriesLink?: ReactNode;
  // A window below 768 px: the footer counts the lines.
  narrow?: boolean;
}

function savedTime(value: Date | string | undefined | null): Date | null {
  const d = value === undefined || value === null ? null : new Date(value);
  return d && !Number.isNaN(d.getTime()) ? d : null;
}

// Dates show as day/month/year.
function dateText(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : date;
}

function provisional(tin: string | null | undefined): CounterpartyHit | null {
  const t = (tin ?? "").trim();
  return t === "" ? null : { id: "", name: "", tin: t, companyId: null, address: null, defaultCurrency: null };
}

function rateLines(saved: SavedDocument | null): FormLine[] {
  return saved ? linesOf(saved, RATE_OPTIONS).map((l) => ({ ...l, tax: taxToRate(l.tax, null) })) : [];
}

export function StandardInvoiceForm(props: StandardFormProps) {
  const t = useTranslations("pos");
  const saved = props.invoice ?? null;
  const source = props.creditNoteSource ?? null;
  const editing = saved !== null;
  const access = editAccess(saved);
  const locked = access.locked;
  const now = props.now ?? (() => new Date());
  const [issuedAt] = useState(() => savedTime(saved?.issuedAt) ?? now());
  const issueDate = belgradeDate(issuedAt);
  const [direction, setDirection] = useState<Direction>(() => (source ? (source.direction === "purchase" ? "purchase" : "sales") : startDirection({ editing: saved, intent: props.intent ?? null, initialDirection: props.initialDirection ?? null })));
  const [invoiceType, setInvoiceType] = useState(() => startInvoiceType(saved, props.intent ?? null));
  const sales = direction === "sales";
  const [partner, setPartnerState] = useState<CounterpartyHit | null>(() => {
    const from = saved ?? source;
    return provisional(from ? (from.direction === "purchase" ? from.supplierTin : from.buyerTin) : null);
  });
  const [currency, setCurrency] = useState(() => saved?.currency ?? source?.currency ?? "RSD");
  const currencyByHand = useRef(editing);
  const [dueDate, setDueDate] = useState(() => (saved?.dueDate ?? "").slice(0, 10));
  const [categoryIds, setCategoryIds] = useState<string[]>(() => (saved?.categories ?? []).map((c) => c.id));
  const [lines, setLines] = useState<FormLine[]>(() => rateLines(saved ?? source));
  const [discount, setDiscount] = useState(() => {
    const n = parseNumber(saved?.discountPercent ?? "");
    return n > 0 ? String(n) : "";
  });
  const [note, setNote] = useState(() => saved?.advertisement ?? "");
  const [triedLines, setTriedLines] = useState(false);
  const [step, setStepState] = useState(1);
  const [localError, setLocalError] = useState<string | null>(null);
  const topRef = useRef<HTMLFormElement>(null);

  // A saved document's counterparty shows by its TIN until a partner with exactly that TIN is found.
  const provisionalTin = partner && partner.id === "" ? (partner.tin ?? "") : "";
  const tinLookup = useQuery({
    queryKey: ["invoice-form", "counterparty-tin", sales ? "customer" : "supplier", provisionalTin],
    queryFn: () => searchCounterparties(provisionalTin, sales ? "customer" : "supplier", TIN_LOOKUP_PAGE_SIZE),
    enabled: provisionalTin !== "",
    retry: false,
    staleTime: Infinity,
  });
  useEffect(() => {
    const found = (tinLookup.data ?? []).find((h) => (h.tin ?? "").trim() === provisionalTin.trim());
    if (found && provisionalTin !== "") {
      setPartnerState((current) => (current && current.id === "" && current.tin === found.tin ? found : current));
    }
  }, [tinLookup.data, provisionalTin]);

  const efakturaForm = props.efakturaForm === true;
  const editingKind = saved?.processingKind ?? null;
  // The switch follows the buyer when creating a sales document without an intent, not a credit note.
  const follows = !editing && !source && !props.intent && sales && !efakturaForm;
  const [sw, dispatch] = useReducer(switchStep, { on: editingKind === "efaktura" || efakturaForm || props.intent === "issue_einvoice", byHand: false });
  const foreign = currency !== "RSD";

  // The buyer's registration on SEF, for a saved buyer with a TIN.
  const checkId = partner && partner.id !== "" && (partner.tin ?? "") !== "" && sales && (follows || (editing && saved?.state === "draft")) ? partner.id : null;
  const sefCheck = useQuery({
    queryKey: queryKey("settings.checkBusinessPartnerSefRegistration", { id: checkId ?? "" }),
    queryFn: () => api.settings.checkBusinessPartnerSefRegistration({ id: checkId! }),
    enabled: checkId !== null,
    staleTime: SEF_CHECK_FRESH_MS,
    retry: false,
  });
  const sefState: SefState | null = checkId === null ? null : sefStateOf(sefCheck.isPending, sefCheck.isError ? undefined : sefCheck.data);

  useEffect(() => {
    if (follows) {
      dispatch({ kind: "follow", value: followedSwitch(partner?.tin, partner?.id ? sefState : "unverified") });
    }
  }, [follows, partner, sefState]);
  useEffect(() => {
    if (foreign) {
      dispatch({ kind: "off" });
    }
  }, [foreign]);

  const kind = sentKind({ editingKind, mode: "standard", sendToSef: (sw.on || efakturaForm) && !foreign, currency });
  const efaktura = kind === "efaktura";
  const totals = invoiceAmounts(lines.map(lineTotal), discount);
  const total = totals.amount;
  const breakdown = useMemo(() => taxBreakdown(lines.map((l) => ({ tax: l.tax, totalAmount: lineTotal(l) })), RATE_OPTIONS), [lines]);
  const partnerTin = partner?.tin ?? "";
  const term = dueDate === "" ? 0 : termDays(issueDate, dueDate);
  const checklist = creationChecklist({ direction, buyerTin: partnerTin, supplierPicked: partner !== null, efaktura, sefRegistered: sefState === "registered", lines });

  const choosePartner = (hit: CounterpartyHit | null) => {
    setPartnerState(hit);
    dispatch({ kind: "buyer" });
    if (!currencyByHand.current && !efakturaForm) {
      setCurrency(hit?.defaultCurrency && (CURRENCIES as readonly string[]).includes(hit.defaultCurrency) ? hit.defaultCurrency : "RSD");
    }
  };
  const setStep = (next: number) => {
    setStepState(clampStep(next));
    // Each step starts at its top.
    topRef.current?.scrollIntoView?.({ block: "start" });
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (locked) {
      return;
    }
    const submitter = (event.nativeEvent as SubmitEvent).submitter as HTMLButtonElement | null;
    const intent: SubmitIntent = submitter?.value === "process" ? "process" : "save";
    setTriedLines(true);
    setLocalError(null);
    if (lines.some((l) => lineProblem(l) !== null) || (intent === "process" && lines.length === 0)) {
      return;
    }
    if (dueBeforeIssue(issueDate, dueDate)) {
      setLocalError(FORM_ERROR_DUE_BEFORE_ISSUE);
      return;
    }
    const data = new FormData(event.currentTarget);
    data.set("submitIntent", intent);
    props.onSubmit(data, intent);
  };

  const errorKey = localError ?? props.error?.key ?? null;
  const errorText = errorKey ? t(errorKey) : (props.error?.text ?? "");
  const directionLabel = t(sales ? "invoices.directionSales" : "invoices.directionPurchase");
  const currencyShown = currency === "RSD" ? t("invoices.currencyRsd") : currency;

  const hidden = (
    <>
      <input type="hidden" name="processingKind" value={kind} />
      <input type="hidden" name="direction" value={direction} />
      <input type="hidden" name="issuedAt" value={issuedAt.toISOString()} />
      <input type="hidden" name="userId" value={props.userId} />
      <input type="hidden" name="cashierTin" value={saved?.cashierTin || props.companyTin} />
      <input type="hidden" name="amount" value={total.toFixed(2)} />
      <input type="hidden" name="buyerTin" value={sales ? partnerTin : ""} />
      <input type="hidden" name="buyerPartnerId" value={partner?.id ?? ""} />
      <input type="hidden" name="supplierTin" value={sales ? "" : partnerTin} />
      <input type="hidden" name="invoiceType" value={source || efaktura ? "0" : invoiceType} />
      <input type="hidden" name="transactionTypeNumeric" value="0" />
      <input type="hidden" name="currency" value={currency} />
      <input type="hidden" name="dueDate" value={dueDate} />
      <input type="hidden" name="discountPercent" value={discount} />
      <input type="hidden" name="sendToSef" value={efaktura ? "1" : ""} />
      <input type="hidden" name="advertisement" value={note} />
    </>
  );

  // The pieces every layout arranges.
  const directionSelect = (
    <div className="field">
      <label htmlFor="standard-direction">{t("invoices.fieldDirection")}</label>
      <select id="standard-direction" value={direction} disabled={editing || source !== null} onChange={(e) => setDirection(e.target.value === "purchase" ? "purchase" : "sales")}>
        <option value="sales">{t("invoices.directionSales")}</option>
        <option value="purchase">{t("invoices.directionPurchase")}</option>
      </select>
      {editing ? <p className="field-note">{t("invoices.directionNotEditable")}</p> : null}
    </div>
  );
  const typeSelect = source ? (
    <p className="credit-note-for" data-credit-note-for="">
      {t("invoices.newCreditNoteFor", { number: (source.fiscalNumber ?? "").trim() || source.id })} · {dateText(belgradeDate(savedTime(source.issuedAt) ?? issuedAt))}
    </p>
  ) : (
    <div className="field">
      <label htmlFor="standard-invoice-type">{t("invoices.fieldInvoiceType")}</label>
      <select id="standard-invoice-type" value={efaktura ? "0" : invoiceType} onChange={(e) => setInvoiceType(e.target.value)}>
        <option value="0">{t("invoices.sdcInvoiceType.normal")}</option>
        {efaktura ? null : <option value="1">{t("invoices.sdcInvoiceType.proforma")}</option>}
      </select>
    </div>
  );
  const currencySelect = (
    <div className="field">
      <label htmlFor="standard-currency">{t("invoices.fieldCurrency")}</label>
      <select
        id="standard-currency"
        value={currency}
        disabled={efakturaForm || editingKind === "efaktura"}
        onChange={(e) => {
          currencyByHand.current = true;
          setCurrency(e.target.value);
        }}
      >
        {CURRENCIES.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      {foreign ? <p className="field-note" data-currency-foreign="">{t("invoices.newCurrencyForeignHelp")}</p> : null}
    </div>
  );
  const dueButtons = (withToday: boolean) => (
    <div className="due-terms" role="group" aria-label={t("invoices.fieldDueDate")}>
      {withToday ? (
        <button type="button" className="btn" aria-pressed={dueDate === ""} onClick={() => setDueDate("")}>
          {t("invoices.newDueTermToday")}
        </button>
      ) : null}
      {DUE_TERMS.map((days) => {
        const date = addDays(issueDate, days);
        return (
          <button key={days} type="button" className="btn" aria-pressed={dueDate === date} onClick={() => setDueDate(date)}>
            {t("invoices.dueInDays", { days })}
          </button>
        );
      })}
    </div>
  );
  const dueField = (
    <div className="field">
      <label htmlFor="standard-due">{t("invoices.fieldDueDate")}</label>
      <input id="standard-due" type="date" min={issueDate} value={dueDate} onChange={(e) => setDueDate(e.target.value)} />
    </div>
  );
  const sefBadge = sefState ? (
    <span className={`badge sef-${sefState}`} data-sef-state={sefState}>
      {t(`invoices.sefBadge.${sefState}`)}
    </span>
  ) : null;
  const partnerLookup = (
    <SearchLookup<CounterpartyHit>
      queryKey={["invoice-form", "counterparties", sales ? "customer" : "supplier"]}
      search={(text) => searchCounterparties(text, sales ? "customer" : "supplier")}
      itemKey={(p) => p.id}
      inputLabel={t(sales ? "invoices.fieldBuyer" : "invoices.fieldSupplier")}
      placeholder={t("invoices.partnerLookup")}
      renderItem={(p) => (
        <span className="lookup-partner" data-partner-id={p.id}>
          <strong>{p.name || p.tin}</strong>
          {p.name && p.tin ? <span>{p.tin}</span> : null}
        </span>
      )}
      selected={layoutShowsCard(props.layout) ? null : partner}
      onSelect={choosePartner}
      onClear={() => choosePartner(null)}
    />
  );
  const partnerCard = partner ? (
    <div className="partner-chosen" data-partner-card="">
      <span className="partner-initials" aria-hidden="true">
        {initials(partner.name || partner.tin || "")}
      </span>
      <div className="partner-facts">
        <strong>{partner.name || partner.tin}</strong>
        <span>
          {partner.tin ? `${t("invoices.partnerTin")} ${partner.tin}` : null}
          {partner.companyId ? ` · ${t("invoices.partnerCompanyId")} ${partner.companyId}` : null}
        </span>
        {partner.address ? <span>{partner.address}</span> : null}
        {sales ? (
          <span>
            {sefBadge}
            {sefCheck.data?.checkedAt ? <span className="field-note"> {t("invoices.newSefCheckedAt", { date: dateText(belgradeDate(sefCheck.data.checkedAt)) })}</span> : null}
          </span>
        ) : null}
      </div>
      {!editing && !locked ? (
        <button type="button" className="btn" onClick={() => choosePartner(null)}>
          {t("invoices.newPartnerChange")}
        </button>
      ) : null}
    </div>
  ) : (
    <div>
      {partnerLookup}
      <p className="field-note">{t(sales ? "invoices.newBuyerHelp" : "invoices.newSupplierHelp")}</p>
    </div>
  );
  const sefHint = foreign
    ? t("invoices.newSefHintForeign")
    : editing && editingKind !== "efaktura"
      ? t("invoices.formHeaderProcessingLocked")
      : partnerTin === ""
        ? t("invoices.newSefHintNoBuyer")
        : sefState === "registered"
          ? t("invoices.newSefHintRegistered")
          : null;
  const sefSwitch =
    sales && !source ? (
      <div className="sef-switch" data-sef-switch="">
        <label className="checkbox">
          <input type="checkbox" checked={efaktura} disabled={editing || foreign || locked} onChange={(e) => dispatch({ kind: "hand", on: e.target.checked })} />
          {t("invoices.newSendToSef")}
        </label>
        <p className="field-note" data-sef-hint="">
          {sefHint ?? sefBadge}
        </p>
      </div>
    ) : null;
  const checklistBlock = (
    <section className="preflight" data-preflight="">
      <h3>{t("invoices.newPreflight")}</h3>
      <ul>
        {checklist.map((item) => (
          <li key={item.key} data-done={item.done ? "1" : "0"}>
            <span aria-hidden="true">{item.done ? "✓" : "○"}</span> {t(item.key)}
          </li>
        ))}
      </ul>
    </section>
  );
  const discountField = (
    <div className="field inline">
      <label htmlFor="standard-discount">{t("invoices.invoiceDiscountPercent")}</label>
      <input id="standard-discount" inputMode="decimal" value={discount} disabled={locked} onChange={(e) => setDiscount(e.target.value)} />
    </div>
  );
  const totalsBlock = (
    <dl className="standard-totals">
      <dt>{t("invoices.linesTotal")}</dt>
      <dd>{money2(totals.linesTotal)}</dd>
      <dt>{t("invoices.invoiceDiscount")}</dt>
      <dd>{money2(totals.discount)}</dd>
      {breakdown.shown ? (
        <>
          <dt>{t("invoices.wizardBase")}</dt>
          <dd>{money2(breakdown.net)}</dd>
          <dt>{t("invoices.wizardVat")}</dt>
          <dd>{money2(breakdown.tax)}</dd>
        </>
      ) : null}
      <dt>{t("invoices.total")}</dt>
      <dd data-invoice-total="">
        {money2(total)} {currencyShown}
      </dd>
    </dl>
  );
  const errorBlock = errorText ? (
    <p className="form-error" role="alert" data-form-error="">
      {errorText}
    </p>
  ) : null;
  // The narrow footer: the number of lines, or what is missing, and the total.
  const narrowSummary = (
    <p className="footer-reason" data-footer-summary="">
      {lines.length === 0 ? t("invoices.mobileNeedItem") : t("invoices.mobileItemsCount", { count: lines.length })} · {money2(total)} {t("invoices.currencyRsd")}
    </p>
  );
  const saveLabel = props.submitting ? t("invoices.saving") : t(editing ? "invoices.buttonSave" : "invoices.buttonSaveDraft");

  if (props.layout === "wizard") {
    const blocked = nextBlocked(step, { efaktura, hasPartner: partner !== null, lineCount: lines.length });
    return (
      <form ref={topRef} className="invoice-form standard-form wizard" data-standard-form="" data-layout="wizard" onSubmit={submit} noValidate>
        {hidden}
        <LineFields lines={lines} />
        <header className="wizard-head">
          <h1>{t(titleKey(editing, direction, false))}</h1>
          <p data-wizard-step="">{t("invoices.wizardStepOf", { step, total: WIZARD_STEPS })}</p>
          <div className="wizard-progress" role="progressbar" aria-valuemin={1} aria-valuemax={WIZARD_STEPS} aria-valuenow={step}>
            <span style={{ width: `${(step / WIZARD_STEPS) * 100}%` }} />
          </div>
        </header>
        <section hidden={step !== 1} data-wizard-panel="1">
          <h2>{t(sales ? "invoices.wizardBuyerTitle" : "invoices.wizardSupplierTitle")}</h2>
          {props.intent || editing || source ? null : directionSelect}
          {partnerCard}
          {sefSwitch}
          {currencySelect}
          {dueField}
          {dueButtons(false)}
          <CategoryPicker selected={categoryIds} onChange={setCategoryIds} held={saved?.categories ?? []} manageLink={props.manageCategoriesLink} />
        </section>
        <section hidden={step !== 2} data-wizard-panel="2">
          <h2>{t("invoices.linesTitle")}</h2>
          <p>{t("invoices.wizardItemsDesc", { count: lines.length, total: money2(total) })}</p>
          <NarrowLines lines={lines} onChange={setLines} taxOptions={RATE_OPTIONS} kind={kind} />
          {discountField}
        </section>
        <section hidden={step !== 3} data-wizard-panel="3">
          <h2>{t("invoices.wizardReviewTitle")}</h2>
          <dl className="standard-totals">
            <dt>{t(sales ? "invoices.fieldBuyer" : "invoices.fieldSupplier")}</dt>
            <dd data-review-partner="">{partner ? partner.name || partner.tin : t("invoices.wizardNoPartner")}</dd>
            <dt>{t("invoices.wizardItemCount")}</dt>
            <dd>{lines.length}</dd>
            {breakdown.shown ? (
              <>
                <dt>{t("invoices.wizardBase")}</dt>
                <dd>{money2(breakdown.net)}</dd>
                <dt>{t("invoices.wizardVat")}</dt>
                <dd>{money2(breakdown.tax)}</dd>
              </>
            ) : null}
            <dt>{t("invoices.total")}</dt>
            <dd data-invoice-total="">
              {money2(total)} {t("invoices.currencyRsd")}
            </dd>
          </dl>
        </section>
        {errorBlock}
        <footer className="invoice-footer wizard-footer">
          {step === 1 ? (
            <button key="cancel" type="button" className="btn" onClick={props.onCancel}>
              {t("invoices.buttonCancel")}
            </button>
          ) : (
            <button key="back" type="button" className="btn" onClick={() => setStep(step - 1)}>
              {t("invoices.wizardBack")}
            </button>
          )}
          {step < WIZARD_STEPS ? (
            <>
              {blocked ? <p className="footer-reason" data-footer-reason="">{t(blocked)}</p> : step === 2 ? narrowSummary : null}
              {/* Keyed apart from the submit buttons: a reused element turned submit would send the form. */}
              <button key="next" type="button" className="btn primary" disabled={blocked !== null} onClick={() => setStep(step + 1)}>
                {t("invoices.wizardNext")}
              </button>
            </>
          ) : (
            <>
              {narrowSummary}
              <button key="save" type="submit" value="save" className="btn" disabled={props.submitting}>
                {saveLabel}
              </button>
              {sales ? (
                <button type="submit" value="process" className="btn primary" disabled={props.submitting || lines.length === 0}>
                  {t(efaktura ? "invoices.mobileSaveAndSend" : kind === "fiscalization" ? "invoices.formFiscalize" : "invoices.buttonSaveAndIssue")}
                </button>
              ) : null}
            </>
          )}
        </footer>
      </form>
    );
  }

  if (props.layout === "draft") {
    const title = editing
      ? saved?.documentNumber
        ? t("invoices.newTitleDraftNumbered", { number: saved.documentNumber })
        : t("invoices.newTitleDraft")
      : t(sales ? "invoices.newTitle" : "invoices.newTitlePurchase");
    const hint = t(sales ? "invoices.newNumberHint" : "invoices.newNumberHintPurchase");
    const subtitle = editing ? [directionLabel, t("invoices.newCreatedOn", { date: dateText(belgradeDate(savedTime(saved?.createdAt) ?? issuedAt)) }), ...(sales ? [hint] : [])].join(" · ") : hint;
    const amounts = lines.map((l) => {
      const a = lineAmounts(l.quantity, l.unitPrice, l.discountPercent);
      return { quantity: parseNumber(l.quantity), unitPrice: a.unitPrice, total: a.total };
    });
    return (
      <form ref={topRef} className="invoice-form standard-form draft-layout" data-standard-form="" data-layout="draft" onSubmit={submit} noValidate>
        {hidden}
        <header className="draft-head">
          <h1>
            {title} <span className="badge">{t("invoices.badgeDraft")}</span>
            {editingKind === "efaktura" ? <span className="badge">{t("invoices.badgeEfaktura")}</span> : null}
          </h1>
          <p className="draft-subtitle">{subtitle}</p>
        </header>
        <fieldset className="invoice-form-body draft-grid" disabled={locked}>
          <div className="draft-main">
            <section className="card" data-document-card="">
              <h2>{t("invoices.newDocumentCard")}</h2>
              <div className="form-grid">
                {props.initialDirection || source ? null : directionSelect}
                {typeSelect}
                <div className="field">
                  <span className="label">{t("invoices.fieldIssueDate")}</span>
                  <span data-issue-date="">{dateText(issueDate)}</span>
                </div>
                {currencySelect}
              </div>
              <div className="payment-terms" data-payment-terms="">
                <span className="label">{t("invoices.newPaymentTerms")}</span>
                {dueButtons(true)}
                {dueField}
                <p className="field-note" data-due-help="">
                  {term <= 0 ? t("invoices.newDueOnIssueDay", { date: dateText(issueDate) }) : t("invoices.newDueInDays", { date: dateText(dueDate), days: term })}
                </p>
              </div>
              <CategoryPicker selected={categoryIds} onChange={setCategoryIds} held={saved?.categories ?? []} disabled={locked} manageLink={props.manageCategoriesLink} />
            </section>
            <section className="card" data-partner-section="">
              <h2>{t(sales ? "invoices.fieldBuyer" : "invoices.fieldSupplier")}</h2>
              {partnerCard}
            </section>
            <section className="card">
              <LineEditor lines={lines} onChange={setLines} kind={kind} taxOptions={RATE_OPTIONS} showProblems={triedLines} readOnly={access.linesReadOnly} />
              <div className="draft-line-totals">
                {discountField}
                <p>
                  {t("invoices.newLineDiscounts")} {money2(lineDiscounts(amounts))}
                </p>
              </div>
            </section>
            <section className="card">
              <label htmlFor="standard-note">{t("invoices.newNote")}</label>
              <textarea id="standard-note" rows={3} placeholder={t("invoices.newNotePlaceholder")} value={note} onChange={(e) => setNote(e.target.value)} />
            </section>
          </div>
          <aside className="draft-side">
            <section className="card" data-side-total="">
              <span className="label">{t("invoices.total")}</span>
              <strong className="draft-total" data-invoice-total="">
                {money2(total)} {currencyShown}
              </strong>
              <span className="field-note" data-due-short="">
                {dueDate === "" ? t("invoices.newDueShortToday") : t("invoices.newDueShort", { date: dateText(dueDate) })}
              </span>
              {totalsBlock}
            </section>
            {sefSwitch ? <section className="card">{sefSwitch}</section> : null}
            <section className="card">{checklistBlock}</section>
          </aside>
        </fieldset>
        {errorBlock}
        <footer className="invoice-footer">
          <p className="footer-reason" data-footer-summary="">
            {lines.length === 0 ? t("invoices.mobileNeedItem") : t("invoices.newFooterSummary", { count: lines.length, total: money2(total), currency: currencyShown })}
          </p>
          <button type="button" className="btn" onClick={props.onCancel}>
            {locked ? t("invoices.previewClose") : t("invoices.buttonCancel")}
          </button>
          {locked ? null : (
            <>
              <button type="submit" value="save" className="btn" disabled={props.submitting}>
                {saveLabel}
              </button>
              {sales ? (
                <button type="submit" value="process" className="btn primary" disabled={props.submitting || lines.length === 0}>
                  {t(efaktura ? "invoices.newIssueAndSend" : "invoices.newIssue")}
                </button>
              ) : null}
            </>
          )}
        </footer>
      </form>
    );
  }

  // The standard form.
  const processingRow = editing ? (
    <div className="field">
      <label htmlFor="standard-processing">{t("invoices.fieldProcessing")}</label>
      <select id="standard-processing" value={kind} disabled>
        <option value="basic">{t("invoices.invoiceProcessingBasic")}</option>
        <option value="efaktura">{t("invoices.invoiceProcessingEfaktura")}</option>
        <option value="fiscalization">{t("invoices.invoiceProcessingFiscal")}</option>
      </select>
      <p className="field-note">{t("invoices.formHeaderProcessingLocked")}</p>
    </div>
  ) : props.pageIntent === "efaktura" || efakturaForm ? (
    props.initialDirection || source ? (
      <p data-processing-line="">
        {t("invoices.invoiceProcessingEfaktura")} · {directionLabel}
      </p>
    ) : (
      directionSelect
    )
  ) : props.pageIntent === "invoice" ? (
    <>
      {sefSwitch}
      {props.initialDirection || source ? null : directionSelect}
    </>
  ) : null;
  return (
    <form ref={topRef} className="invoice-form standard-form" data-standard-form="" data-layout="standard" onSubmit={submit} noValidate>
      {hidden}
      <h1>{t(titleKey(editing, direction, false))}</h1>
      <fieldset className="invoice-form-body" disabled={locked}>
        <div className="form-grid">
          {processingRow}
          {editing ? directionSelect : null}
          <div className="field">
            <span className="label">{t(sales ? "invoices.fieldBuyer" : "invoices.fieldSupplier")}</span>
            {partnerLookup}
            {sales && partner ? sefBadge : null}
          </div>
          {typeSelect}
          {currencySelect}
          {dueField}
          <CategoryPicker selected={categoryIds} onChange={setCategoryIds} held={saved?.categories ?? []} disabled={locked} manageLink={props.manageCategoriesLink} />
        </div>
        {locked ? null : (
          <div>
            {dueButtons(false)}
            <p className="field-note">{t("invoices.dueDateHelp")}</p>
          </div>
        )}
        <LineEditor lines={lines} onChange={setLines} kind={kind} taxOptions={RATE_OPTIONS} showProblems={triedLines} readOnly={access.linesReadOnly} />
        <section className="invoice-totals">
          {discountField}
          {totalsBlock}
        </section>
        {editing ? null : checklistBlock}
      </fieldset>
      {errorBlock}
      <footer className="invoice-footer">
        {props.narrow ? narrowSummary : null}
        <button type="button" className="btn" onClick={props.onCancel}>
          {locked ? t("invoices.previewClose") : t("invoices.buttonCancel")}
        </button>
        {locked ? null : (
          <>
            <button type="submit" value="save" className="btn" disabled={props.submitting}>
              {saveLabel}
            </button>
            {sales ? (
              <button type="submit" value="process" className="btn primary" disabled={props.submitting || lines.length === 0}>
                {t(processButtonKey(kind))}
              </button>
            ) : null}
          </>
        )}
      </footer>
    </form>
  );
}

// The wide layout and the wizard show the chosen partner as a card of its own.
function layoutShowsCard(layout: FormLayout): boolean {
  return layout !== "standard";
}

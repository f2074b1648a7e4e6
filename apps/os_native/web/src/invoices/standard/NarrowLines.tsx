// The lines on narrow screens: a list where tapping a line edits it in a dialog, steppers that
// remove a line at 0, and a dialog whose steppers never go below 1 with the tax chosen by buttons.
import { Minus, Plus } from "lucide-react";
import { useState } from "react";

import { SearchLookup } from "../../blocks/parts";
import type { TaxLabelOption } from "../../fiscal/codeTables";
import { useTranslations } from "../../i18n/MessageProvider";
import { LineHiddenFields } from "../LineEditor";
import { emptyLine, withChange, withProduct, type FormLine } from "../lines";
import { searchProducts, type ProductHit } from "../lookups";
import { formatQuantity, money2, parseNumber } from "../money";
import type { ProcessingKind } from "../taxes";
import { dialogStep, stepLine } from "./lineSteps";

// The named fields of the lines, for layouts whose line editor renders none.
export function LineFields({ lines }: { lines: readonly FormLine[] }) {
  return (
    <>
      {lines.map((line, i) => (
        <span key={line.id} hidden>
          <LineHiddenFields line={line} index={i} />
        </span>
      ))}
    </>
  );
}

export interface NarrowLinesProps {
  lines: readonly FormLine[];
  onChange: (lines: FormLine[]) => void;
  taxOptions: readonly TaxLabelOption[];
  kind: ProcessingKind;
  readOnly?: boolean;
}

export function NarrowLines({ lines, onChange, taxOptions, kind, readOnly = false }: NarrowLinesProps) {
  const t = useTranslations("pos");
  // The line being edited: its index, or -1 for a new one.
  const [editing, setEditing] = useState<{ index: number; line: FormLine } | null>(null);
  const label = (tax: string) => taxOptions.find((o) => o.value === tax)?.label ?? tax;
  return (
    <section className="narrow-lines" data-narrow-lines="">
      <ul>
        {lines.map((line, i) => (
          <li key={line.id} data-line={i}>
            <button type="button" className="narrow-line-main" disabled={readOnly} onClick={() => setEditing({ index: i, line })}>
              <strong>{line.itemName}</strong>
              <span>
                {formatQuantity(line.quantity)}
                {line.unit ? ` ${line.unit}` : ""} × {money2(parseNumber(line.unitPrice))}
                {parseNumber(line.discountPercent) > 0 ? ` −${parseNumber(line.discountPercent)}%` : ""} · {t("invoices.wizardSummaryVat")} {label(line.tax)}
              </span>
            </button>
            <span className="narrow-line-total" data-line-total="">
              {line.totalAmount}
            </span>
            {readOnly ? null : (
              <span className="stepper">
                <button type="button" className="icon-button" aria-label={t("invoices.mobileQuantityLess")} onClick={() => onChange(stepLine(lines, i, -1))}>
                  <Minus size={14} aria-hidden="true" />
                </button>
                <span data-line-quantity="">{formatQuantity(line.quantity)}</span>
                <button type="button" className="icon-button" aria-label={t("invoices.mobileQuantityMore")} onClick={() => onChange(stepLine(lines, i, 1))}>
                  <Plus size={14} aria-hidden="true" />
                </button>
              </span>
            )}
          </li>
        ))}
      </ul>
      {lines.length === 0 ? <p className="invoice-lines-empty">{t("invoices.mobileNeedItem")}</p> : null}
      {readOnly ? null : (
        <button type="button" className="btn" onClick={() => setEditing({ index: -1, line: emptyLine() })}>
          <Plus size={14} aria-hidden="true" /> {t("invoices.lineAdd")}
        </button>
      )}
      {editing ? (
        <LineDialog
          line={editing.line}
          taxOptions={taxOptions}
          kind={kind}
          onCancel={() => setEditing(null)}
          onSave={(line) => {
            onChange(editing.index < 0 ? [...lines, line] : lines.map((l, i) => (i === editing.index ? line : l)));
            setEditing(null);
          }}
        />
      ) : null}
    </section>
  );
}

function LineDialog(props: { line: FormLine; taxOptions: readonly TaxLabelOption[]; kind: ProcessingKind; onCancel: () => void; onSave: (line: FormLine) => void }) {
  const t = useTranslations("pos");
  const [line, setLine] = useState(props.line);
  const valid = line.itemName.trim() !== "" && line.tax.trim() !== "" && parseNumber(line.quantity) > 0;
  return (
    <div className="line-dialog-backdrop">
      <div className="line-dialog" role="dialog" aria-modal="true" aria-labelledby="line-dialog-title">
        <h3 id="line-dialog-title">{t(props.line.itemName ? "invoices.mobileEditItem" : "invoices.lineAdd")}</h3>
        <SearchLookup<ProductHit>
          queryKey={["invoice-form", "products"]}
          search={searchProducts}
          itemKey={(p) => p.id}
          inputLabel={t("invoices.productLookup")}
          placeholder={t("invoices.productLookup")}
          renderItem={(p) => (
            <span className="lookup-product">
              <strong>{p.name}</strong>
              <span>{money2(parseNumber(p.price))}</span>
            </span>
          )}
          onSelect={(p) => setLine(withProduct(line, p, props.kind, props.taxOptions))}
        />
        <div className="field">
          <label htmlFor="line-dialog-name">{t("invoices.lineName")}</label>
          <input id="line-dialog-name" value={line.itemName} onChange={(e) => setLine({ ...line, itemName: e.target.value })} />
        </div>
        <div className="field">
          <label htmlFor="line-dialog-quantity">{t("invoices.lineQuantity")}</label>
          <span className="stepper">
            <button type="button" className="icon-button" aria-label={t("invoices.mobileQuantityLess")} onClick={() => setLine(withChange(line, { quantity: String(dialogStep(line.quantity, -1)) }))}>
              <Minus size={14} aria-hidden="true" />
            </button>
            <input id="line-dialog-quantity" inputMode="decimal" value={line.quantity} onChange={(e) => setLine(withChange(line, { quantity: e.target.value }))} />
            <button type="button" className="icon-button" aria-label={t("invoices.mobileQuantityMore")} onClick={() => setLine(withChange(line, { quantity: String(dialogStep(line.quantity, 1)) }))}>
              <Plus size={14} aria-hidden="true" />
            </button>
          </span>
        </div>
        <div className="field">
          <label htmlFor="line-dialog-price">{t("invoices.lineUnitPrice")}</label>
          <input id="line-dialog-price" inputMode="decimal" value={line.unitPrice} onChange={(e) => setLine(withChange(line, { unitPrice: e.target.value }))} />
        </div>
        <div className="field">
          <label htmlFor="line-dialog-discount">{t("invoices.lineDiscount")}</label>
          <input id="line-dialog-discount" inputMode="decimal" value={line.discountPercent} onChange={(e) => setLine(withChange(line, { discountPercent: e.target.value }))} />
        </div>
        <div className="field">
          <span className="label">{t("invoices.lineTax")}</span>
          {props.taxOptions.length === 0 ? (
            <p className="field-note">{t("products.fiscalTaxNoRates")}</p>
          ) : (
            <div className="tax-buttons" role="group" aria-label={t("invoices.lineTax")}>
              {props.taxOptions.map((o) => (
                <button key={o.value} type="button" className="btn" aria-pressed={line.tax === o.value} onClick={() => setLine({ ...line, tax: o.value })}>
                  {o.label}
                </button>
              ))}
            </div>
          )}
        </div>
        <p className="line-dialog-total">
          {t("invoices.lineTotal")}: <strong>{line.totalAmount}</strong>
        </p>
        <footer className="invoice-footer">
          <button type="button" className="btn" onClick={props.onCancel}>
            {t("invoices.buttonCancel")}
          </button>
          <button type="button" className="btn primary" disabled={!valid} onClick={() => props.onSave(line)}>
            {t("invoices.mobileSaveItem")}
          </button>
        </footer>
      </div>
    </div>
  );
}

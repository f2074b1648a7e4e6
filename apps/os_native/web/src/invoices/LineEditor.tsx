// The lines of an invoice: each line's name, quantity, unit price, discount, tax and total, a
// product look-up that fills a line, and the named fields the form submits.
import { Plus, Trash2 } from "lucide-react";

import { SearchLookup } from "../blocks/parts";
import { ensureOption, type TaxLabelOption } from "../fiscal/codeTables";
import { useTranslations } from "../i18n/MessageProvider";
import { emptyLine, lineProblem, withChange, withProduct, type FormLine } from "./lines";
import { searchProducts, type ProductHit } from "./lookups";
import { money2, parseNumber } from "./money";
import type { ProcessingKind } from "./taxes";

export interface LineEditorProps {
  lines: readonly FormLine[];
  onChange: (lines: FormLine[]) => void;
  kind: ProcessingKind;
  taxOptions: readonly TaxLabelOption[];
  readOnly?: boolean;
  // Shown under a line once the form was submitted.
  showProblems?: boolean;
}

export function LineEditor({ lines, onChange, kind, taxOptions, readOnly = false, showProblems = false }: LineEditorProps) {
  const t = useTranslations("pos");
  const set = (index: number, line: FormLine) => onChange(lines.map((l, i) => (i === index ? line : l)));
  const pick = (product: ProductHit) => {
    const blank = lines.findIndex((l) => l.itemName.trim() === "" && l.productId === "");
    const line = withProduct(blank >= 0 ? lines[blank]! : emptyLine(), product, kind, taxOptions);
    onChange(blank >= 0 ? lines.map((l, i) => (i === blank ? line : l)) : [...lines, line]);
  };
  return (
    <section className="invoice-lines" data-invoice-lines="">
      <h3>{t("invoices.linesTitle")}</h3>
      {readOnly ? <p className="lines-locked" data-lines-locked="">{t("invoices.detailsItemsLocked")}</p> : null}
      {!readOnly ? (
        <div className="invoice-product-lookup">
          <SearchLookup<ProductHit>
            queryKey={["invoice-form", "products"]}
            search={searchProducts}
            itemKey={(p) => p.id}
            inputLabel={t("invoices.productLookup")}
            placeholder={t("invoices.productLookup")}
            renderItem={(p) => (
              <span className="lookup-product">
                <strong>{p.name}</strong>
                <span>{t("invoices.productLookupCode")}{p.code ?? ""}</span>
                {p.gtin ? <span>{p.gtin}</span> : null}
                <span>{money2(parseNumber(p.price))}</span>
              </span>
            )}
            onSelect={pick}
          />
        </div>
      ) : null}
      <table className="invoice-lines-table">
        <thead>
          <tr>
            <th>{t("invoices.lineName")}</th>
            <th>{t("invoices.lineQuantity")}</th>
            <th>{t("invoices.lineUnitPrice")}</th>
            <th>{t("invoices.lineDiscount")}</th>
            <th>{t("invoices.lineTax")}</th>
            <th>{t("invoices.lineTotal")}</th>
            <th aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {lines.map((line, i) => {
            const problem = showProblems ? lineProblem(line) : null;
            return (
              <tr key={line.id} data-line={i}>
                <td>
                  <input aria-label={t("invoices.lineName")} value={line.itemName} disabled={readOnly} onChange={(e) => set(i, { ...line, itemName: e.target.value })} />
                  {problem ? (
                    <p className="field-error" role="alert">
                      {t(problem)}
                    </p>
                  ) : null}
                </td>
                <td>
                  <input aria-label={t("invoices.lineQuantity")} inputMode="decimal" value={line.quantity} disabled={readOnly} onChange={(e) => set(i, withChange(line, { quantity: e.target.value }))} />
                </td>
                <td>
                  <input aria-label={t("invoices.lineUnitPrice")} inputMode="decimal" value={line.unitPrice} disabled={readOnly} onChange={(e) => set(i, withChange(line, { unitPrice: e.target.value }))} />
                </td>
                <td>
                  <input aria-label={t("invoices.lineDiscount")} inputMode="decimal" value={line.discountPercent} disabled={readOnly} onChange={(e) => set(i, withChange(line, { discountPercent: e.target.value }))} />
                </td>
                <td>
                  <select aria-label={t("invoices.lineTax")} value={line.tax} disabled={readOnly} onChange={(e) => set(i, { ...line, tax: e.target.value })}>
                    <option value="">{taxOptions.length === 0 ? t("products.fiscalTaxNoRates") : t("invoices.lineTaxChoose")}</option>
                    {/* A saved line keeps its label even when the device no longer offers it. */}
                    {ensureOption(taxOptions, line.tax).map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                </td>
                <td className="amount" data-line-total="">
                  {line.totalAmount}
                </td>
                <td>
                  {!readOnly ? (
                    <button type="button" className="icon-button" aria-label={t("invoices.lineRemove")} onClick={() => onChange(lines.filter((_, j) => j !== i))}>
                      <Trash2 size={14} aria-hidden="true" />
                    </button>
                  ) : null}
                  <LineHiddenFields line={line} index={i} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {lines.length === 0 ? <p className="invoice-lines-empty">{t("invoices.mobileNeedItem")}</p> : null}
      {!readOnly ? (
        <button type="button" className="btn" onClick={() => onChange([...lines, emptyLine()])}>
          <Plus size={14} aria-hidden="true" /> {t("invoices.lineAdd")}
        </button>
      ) : null}
    </section>
  );
}

// A line's named fields, which the form's record is built from (items[i].…).
export function LineHiddenFields({ line, index: i }: { line: FormLine; index: number }) {
  return (
    <>
      <input type="hidden" name={`items[${i}].itemName`} value={line.itemName} />
      <input type="hidden" name={`items[${i}].gtin`} value={line.gtin} />
      <input type="hidden" name={`items[${i}].quantity`} value={line.quantity} />
      <input type="hidden" name={`items[${i}].unitPrice`} value={line.unitPrice} />
      <input type="hidden" name={`items[${i}].discountPercent`} value={line.discountPercent} />
      <input type="hidden" name={`items[${i}].totalAmount`} value={line.totalAmount} />
      <input type="hidden" name={`items[${i}].tax`} value={line.tax} />
      <input type="hidden" name={`items[${i}].unit`} value={line.unit} />
      <input type="hidden" name={`items[${i}].productId`} value={line.productId} />
    </>
  );
}

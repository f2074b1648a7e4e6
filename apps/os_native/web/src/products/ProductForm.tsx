// The product form in the side sheet: basics, taxes and identification. The switches keep their
// value in hidden fields, so the page reads every value from the submitted form.
import { createContext, useContext, useState } from "react";

import { SegmentedControl } from "../blocks/parts";
import type { CrudFormProps } from "../blocks/CrudPageLayout";
import type { Product } from "../contract/pos.catalog";
import type { TaxLabelOption } from "../fiscal/codeTables";
import { useTranslations } from "../i18n/MessageProvider";
import { PRODUCT_TYPES, productType, SEF_TAXES, sefTaxForEdit, UNITS, type ProductType } from "./product";

export interface ProductFormExtras {
  nextCode: number | null;
  // The scanned barcode a create sheet starts with.
  scannedGtin: string | null;
  taxOptions: readonly TaxLabelOption[];
}

export const ProductFormContext = createContext<ProductFormExtras>({ nextCode: null, scannedGtin: null, taxOptions: [] });

const TYPE_KEYS: Readonly<Record<ProductType, string>> = { physical: "products.typePhysical", digital: "products.typeDigital", service: "products.typeService" };

export function typeLabel(t: (key: string) => string, type: string | null | undefined): string {
  const read = productType(type);
  return read in TYPE_KEYS ? t(TYPE_KEYS[read as ProductType]) : read;
}

export function ProductForm(props: CrudFormProps<Product>) {
  const t = useTranslations("pos");
  const extras = useContext(ProductFormContext);
  const item = props.item;
  const creating = props.mode === "create";
  const startType = item ? productType(item.type) : "physical";
  const [type, setType] = useState<string>(startType);
  const [sefTax, setSefTax] = useState(item ? sefTaxForEdit(item.sefTax) : "");
  const storedLabel = (item?.fiscalTax ?? "").trim();
  const fiscalStart = extras.taxOptions.some((o) => o.value === storedLabel) ? storedLabel : "";
  const storedUnit = item?.unit ?? "";
  const unitStart = (UNITS as readonly string[]).includes(storedUnit) ? storedUnit : "";
  const codePlaceholder = creating && extras.nextCode !== null ? t("products.codePlaceholderNext", { code: extras.nextCode }) : t("products.codePlaceholder");
  return (
    <div className="product-form" data-product-form="">
      <section className="form-section">
        <h3>{t("products.sectionBasics")}</h3>
        <div className="field">
          <span className="label">{t("products.type")}</span>
          <SegmentedControl<string>
            label={t("products.type")}
            options={(PRODUCT_TYPES as readonly string[]).includes(type) ? PRODUCT_TYPES.map((v) => ({ value: v, label: t(TYPE_KEYS[v]) })) : [...PRODUCT_TYPES.map((v) => ({ value: v, label: t(TYPE_KEYS[v]) })), { value: type, label: type }]}
            value={type}
            onChange={setType}
          />
          <input type="hidden" name="type" value={type} />
        </div>
        <div className="field">
          <label htmlFor="product-name">{t("products.name")}</label>
          <input id="product-name" name="name" required defaultValue={item?.name ?? ""} placeholder={t("products.namePlaceholder")} />
        </div>
        <div className="field">
          <label htmlFor="product-price">{t("products.price")}</label>
          <div className="input-suffix">
            <input id="product-price" name="price" type="number" step="0.001" min="0" required placeholder="0,00" defaultValue={item?.price ?? ""} />
            <span className="suffix">RSD</span>
          </div>
        </div>
        <div className="field">
          <label htmlFor="product-unit">{t("products.unit")}</label>
          <select id="product-unit" name="unit" defaultValue={unitStart}>
            <option value="">{t("products.taxNotSet")}</option>
            {UNITS.map((u) => (
              <option key={u} value={u}>
                {u}
              </option>
            ))}
          </select>
          <p className="field-hint">{t("products.unitHint")}</p>
        </div>
      </section>
      <section className="form-section">
        <h3>{t("products.sectionTaxes")}</h3>
        <div className="field">
          <span className="label">{t("products.sefTax")}</span>
          <SegmentedControl<string>
            label={t("products.sefTax")}
            options={SEF_TAXES.map((v) => (v === "" ? { value: v, label: <span title={t("products.taxNotSet")}>{t("products.taxNotSetShort")}</span> } : { value: v, label: t(`products.tax${v}`) }))}
            value={sefTax}
            onChange={setSefTax}
          />
          <input type="hidden" name="sefTax" value={sefTax} />
          <p className="field-hint">{t("products.sefTaxHint")}</p>
        </div>
        <div className="field">
          <label htmlFor="product-fiscal-tax">{t("products.fiscalTax")}</label>
          <select id="product-fiscal-tax" name="fiscalTax" defaultValue={fiscalStart}>
            <option value="">{t("products.taxNotSet")}</option>
            {extras.taxOptions.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <p className="field-hint">{extras.taxOptions.length === 0 ? t("products.fiscalTaxNoRates") : t("products.fiscalTaxHint")}</p>
        </div>
        <p className="field-hint">{t("products.fiscalTaxNote")}</p>
      </section>
      <section className="form-section">
        <h3>{t("products.sectionIdentification")}</h3>
        <div className="field">
          <label htmlFor="product-code">{t("products.code")}</label>
          <input id="product-code" name="code" type="number" min="1" step="1" placeholder={codePlaceholder} defaultValue={item ? String(item.code) : ""} />
          <p className="field-hint">{t("products.codeHint")}</p>
        </div>
        <div className="field">
          <label htmlFor="product-gtin">{t("products.gtin")}</label>
          <input
            id="product-gtin"
            name="gtin"
            inputMode="numeric"
            maxLength={14}
            placeholder={t("products.gtinPlaceholder")}
            defaultValue={item?.gtin ?? (creating ? extras.scannedGtin ?? "" : "")}
          />
          <p className="field-hint">{t("products.gtinHint")}</p>
        </div>
      </section>
    </div>
  );
}

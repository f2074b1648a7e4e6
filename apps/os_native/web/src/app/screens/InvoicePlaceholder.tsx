import { useTranslations } from "../../i18n/MessageProvider";

export default function InvoicePlaceholder() {
  const t = useTranslations("desktop");
  return (
    <section data-screen="invoicePlaceholder">
      <h1>{t("invoicesPlaceholderTitle")}</h1>
      <p>{t("invoicesPlaceholderText")}</p>
    </section>
  );
}

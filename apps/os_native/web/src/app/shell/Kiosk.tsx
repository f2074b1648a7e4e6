// The door-mode kiosk; it arrives with door mode's own work.
import { useTranslations } from "../../i18n/MessageProvider";

export default function Kiosk() {
  const t = useTranslations("desktop");
  return <h1 data-kiosk="">{t("doorMode")}</h1>;
}

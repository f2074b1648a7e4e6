// The company claim for a user without an organisation; its form arrives with the sign-in pages.
import { useTranslations } from "../../i18n/MessageProvider";

export default function ClaimScreen() {
  const t = useTranslations("desktop");
  return <h1 data-claim-screen="">{t("claimTitle")}</h1>;
}

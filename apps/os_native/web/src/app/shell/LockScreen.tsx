// The app lock's screen; the lock itself arrives with its own work.
import { useTranslations } from "../../i18n/MessageProvider";

export default function LockScreen(_props: { onUnlocked: () => void }) {
  const t = useTranslations("desktop");
  return <p data-lock-screen="">{t("appLocked")}</p>;
}

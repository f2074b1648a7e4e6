// What a screen shows until its area's work fills it: its title.
import { useTranslations } from "../../i18n/MessageProvider";

export function ScreenPlaceholder({ id }: { id: string }) {
  const t = useTranslations("desktop");
  return (
    <section data-screen={id}>
      <h1>{t(`screens.${id}`)}</h1>
    </section>
  );
}

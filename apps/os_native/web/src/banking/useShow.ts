// Amounts and dates of the banking screens in the interface's locale.
import { formattingLocale } from "../i18n/locale";
import { useLocale } from "../i18n/MessageProvider";
import { showAmount, showDate } from "./statements";

export function useShow() {
  const locale = formattingLocale(useLocale());
  return { amount: (value: string | null | undefined) => showAmount(value, locale), date: showDate };
}

// Amounts of the advance screens: two decimals in the interface's locale.
import { useMemo } from "react";

import { formattingLocale } from "../../i18n/locale";
import { useLocale } from "../../i18n/MessageProvider";

export function useAmount(): (value: number | string) => string {
  const locale = formattingLocale(useLocale());
  return useMemo(() => {
    const format = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    return (value: number | string) => format.format(Number(value) || 0);
  }, [locale]);
}

// Pieces the event screens share: the occupancy bar, the sold figure that needs the server, the
// display status pill, the tax rate choice and the side sheet.
import "./events.css";

import { StatusPill } from "../blocks/parts";
import { ensureOption, useFiscalTaxLabelOptions } from "../fiscal/codeTables";
import { useTranslations } from "../i18n/MessageProvider";
import { statusTone } from "./rules";

// Sold counts and occupancy need the server: offline they show a dash with its reason.
export function Unavailable() {
  const t = useTranslations("events");
  return (
    <span className="muted" title={t("notAvailableOffline")} data-unavailable="">
      {t("dash")}
    </span>
  );
}

export function OccupancyBar(props: { percent: number | null; label?: string }) {
  const t = useTranslations("events");
  if (props.percent === null) {
    return <span className="muted">{t("dash")}</span>;
  }
  return (
    <span className="occupancy" data-occupancy={props.percent}>
      <span className="occupancy-track" aria-hidden="true">
        <span className="occupancy-fill" style={{ width: `${props.percent}%` }} />
      </span>
      <span>{props.label ?? t("list.percent", { value: props.percent })}</span>
    </span>
  );
}

export function DisplayStatusPill({ status }: { status: string }) {
  const t = useTranslations("events");
  return <StatusPill tone={statusTone(status)}>{t.has(`status.${status}`) ? t(`status.${status}`) : status}</StatusPill>;
}

// The device's labels, then those only the outside provider knows; a stored label in neither list
// is still offered. The empty value is "Not set" (or "Same as the event").
export function TaxLabelSelect(props: { id: string; name?: string; value?: string; defaultValue?: string; onChange?: (value: string) => void; unsetLabel: string; withHelp?: boolean }) {
  const t = useTranslations("events");
  const choices = useFiscalTaxLabelOptions(t("form.badiOnly"));
  const current = props.value ?? props.defaultValue ?? "";
  const options = ensureOption(choices.options, current);
  const hasDevice = choices.options.length > choices.badiOnlyLabels.length;
  return (
    <>
      <select
        id={props.id}
        name={props.name}
        {...(props.value !== undefined ? { value: props.value } : { defaultValue: props.defaultValue ?? "" })}
        onChange={(e) => props.onChange?.(e.target.value)}
      >
        <option value="">{props.unsetLabel}</option>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {props.withHelp ? <p className="field-hint">{choices.isLoading ? null : hasDevice ? t("form.taxRateHelp") : t("form.taxRateNoDevice")}</p> : null}
    </>
  );
}

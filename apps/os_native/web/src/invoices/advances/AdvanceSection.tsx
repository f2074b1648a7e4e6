// The fiscal form's advance fields: the order picker (when creating), the advertisement and the
// payment date; and the preview of the fiscal lines the advance will carry.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";

import { api } from "../../app/services";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { advancePreview, type OrderLine } from "./preview";
import { useAmount } from "./format";
import { STATUS_BADGES } from "./rules";
import type { AdvanceOrderState } from "./useAdvanceOrder";

export const PICKER_INPUT = { openOnly: true, pageSize: 50, sortBy: "createdAt" } as const;

function localDateTime(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function OrderPicker(props: { state: AdvanceOrderState; presetOrderId?: string | null | undefined }) {
  const t = useTranslations("pos");
  const amount = useAmount();
  const list = useQuery({ queryKey: queryKey("pos.listAdvanceOrders", PICKER_INPUT), queryFn: () => api.pos.listAdvanceOrders(PICKER_INPUT) });
  const orders = list.data?.data ?? [];
  const presetDone = useRef(false);
  const { state, presetOrderId } = props;
  useEffect(() => {
    if (!presetDone.current && presetOrderId && list.data) {
      presetDone.current = true;
      if (list.data.data.some((o) => o.id === presetOrderId)) {
        state.choose(presetOrderId, { auto: true });
      }
    }
  }, [list.data, presetOrderId, state]);
  const chosen = orders.find((o) => o.id === state.orderId) ?? null;
  const hint = list.isPending
    ? t("advances.loading")
    : list.isError
      ? t("advances.orderSectionLoadFailed", { message: list.error.message })
      : orders.length === 0
        ? t("advances.orderSectionNoOpenOrders")
        : t(state.orderId ? "advances.orderSectionExistingHint" : "advances.orderSectionNewHint");
  return (
    <div className="field" data-order-picker="">
      <label htmlFor="advance-order">{t("advances.orderSectionTitle")}</label>
      <select id="advance-order" value={state.orderId} onChange={(e) => state.choose(e.target.value, { auto: false })}>
        <option value="">{t("advances.orderSectionNewOrder")}</option>
        {orders.map((o) => (
          <option key={o.id} value={o.id}>
            {t("advances.orderSectionOptionLabel", { total: amount(o.totalAmount), remaining: amount(o.remaining) })}
            {o.notes ? ` · ${o.notes}` : ""}
          </option>
        ))}
      </select>
      <p className="field-hint" data-order-hint="">
        {hint}
      </p>
      {chosen ? (
        <p className="advance-chosen" data-chosen-order={chosen.id}>
          <Badge variant={STATUS_BADGES[chosen.status]}>{t(`advances.status.${chosen.status}`)}</Badge> {t("advances.columnTotal")} {amount(chosen.totalAmount)} · {t("advances.paid")} {amount(chosen.advancePaid)} · {t("advances.remaining")}{" "}
          {amount(chosen.remaining)}
        </p>
      ) : null}
    </div>
  );
}

export function AdvanceSection(props: { state: AdvanceOrderState; creating: boolean; presetOrderId?: string | null | undefined; now: () => Date; advertisement: [string, (v: string) => void]; issuedAt: [string, (v: string) => void] }) {
  const t = useTranslations("pos");
  const [advertisement, setAdvertisement] = props.advertisement;
  const [issuedAt, setIssuedAt] = props.issuedAt;
  const max = localDateTime(props.now());
  return (
    <section className="advance-section" data-advance-section="">
      {props.creating ? <OrderPicker state={props.state} presetOrderId={props.presetOrderId} /> : null}
      <input type="hidden" name="advanceOrderId" value={props.state.orderId} />
      <div className="field">
        <label htmlFor="advance-advertisement">{t("invoices.advanceAdvertisement")}</label>
        <textarea id="advance-advertisement" name="advertisement" rows={2} value={advertisement} onChange={(e) => setAdvertisement(e.target.value)} />
        <p className="field-hint">{t("invoices.advanceAdvertisementHint")}</p>
      </div>
      <div className="field">
        <label htmlFor="advance-issued-at">{t("invoices.advanceIssuedAt")}</label>
        <input
          id="advance-issued-at"
          type="datetime-local"
          max={max}
          value={issuedAt}
          // A time after now is brought back to now.
          onChange={(e) => setIssuedAt(e.target.value > max ? max : e.target.value)}
        />
        <input type="hidden" name="issuedAt" value={issuedAt ? new Date(issuedAt).toISOString() : ""} />
        <p className="field-hint">{t("invoices.advanceIssuedAtHint")}</p>
      </div>
    </section>
  );
}

export function AdvancePreview(props: { lines: readonly OrderLine[]; amount: number; currentTaxRates: unknown }) {
  const t = useTranslations("pos");
  const amount = useAmount();
  const preview = advancePreview(props.lines, props.amount, props.currentTaxRates);
  return (
    <section className="advance-preview" data-advance-preview="">
      <h3>{t("advances.detailFiscalLinesPreview")}</h3>
      {preview.kind === "none" ? <p className="muted">{t("advances.detailEnterAmountPreview")}</p> : null}
      {preview.kind === "error" ? (
        <p className="form-error" role="alert" data-preview-error="">
          {preview.label === undefined ? preview.message : preview.rate === undefined ? t("advances.previewNoPresetNoRate", { label: preview.label }) : t("advances.previewNoPreset", { label: preview.label, rate: preview.rate })}
        </p>
      ) : null}
      {preview.kind === "lines" ? (
        <table>
          <thead>
            <tr>
              <th>{t("advances.previewArticle")}</th>
              <th>{t("advances.previewLabel")}</th>
              <th className="num">{t("advances.previewAmount")}</th>
            </tr>
          </thead>
          <tbody>
            {preview.lines.map((l) => (
              <tr key={l.preset.code + l.label} data-preview-line={l.preset.code}>
                <td>{l.preset.name}</td>
                <td>{l.preset.fiscalLabel}</td>
                <td className="num">{amount(l.totalAmount)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
    </section>
  );
}

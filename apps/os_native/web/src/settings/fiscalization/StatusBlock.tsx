// The device status block: the back end's status of the saved device, read again every 3 s while
// the card is out, with its details and the current tax labels.
import { useQuery } from "@tanstack/react-query";
import { CheckCircle2, Loader2, XCircle } from "lucide-react";

import { api } from "../../app/services";
import { Badge } from "../../blocks/parts";
import type { StatusSnapshot } from "../../fiscal/deviceStatus";
import { SDC_STATUS_KEY, STATUS_FRESH_MS } from "../../fiscal/deviceServices";
import { useTranslations } from "../../i18n/MessageProvider";
import { deviceTime, taxChips } from "./rules";

export const CARD_OUT_POLL_MS = 3_000;

export function useSdcStatus(hasEndpoint: boolean) {
  return useQuery({
    queryKey: SDC_STATUS_KEY,
    queryFn: () => api.pos.getSdcStatus({}) as Promise<StatusSnapshot>,
    enabled: hasEndpoint,
    staleTime: STATUS_FRESH_MS,
    retry: false,
    refetchOnWindowFocus: false,
    refetchInterval: (query) => ((query.state.data as StatusSnapshot | undefined)?.status?.cardConnected === false ? CARD_OUT_POLL_MS : false),
  });
}

export type SdcStatusQuery = ReturnType<typeof useSdcStatus>;

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : typeof value === "number" ? String(value) : null;
}

export function StatusBlock(props: { query: SdcStatusQuery; hasEndpoint: boolean; esdc: boolean }) {
  const t = useTranslations("settings");
  const { query } = props;
  const data = query.data as StatusSnapshot | undefined;
  const status = data?.status ?? {};
  const make = [text(status.make), text(status.model)].filter(Boolean).join(" ");
  const details: [string, string | null][] = [
    ["statusUid", text(status.uid)],
    ["statusDeviceTime", deviceTime(status.sdcDateTime)],
    ["statusSeVersion", text(status.secureElementVersion)],
    ["statusLastInvoice", text(status.lastInvoiceNumber)],
    ["statusMakeModel", make || null],
    ["statusSoftware", text(status.softwareVersion)],
    ["statusSerial", text(status.deviceSerialNumber)],
    ["statusProtocol", text(status.protocolVersion)],
    ["statusTaxCoreApi", text(status.taxCoreApi)],
  ];
  const chips = taxChips(status.currentTaxRates);
  let body;
  if (!props.hasEndpoint) {
    body = <p className="help">{t("fiscalization.statusConfigureFirst")}</p>;
  } else if (!data) {
    body = <p className="help">{query.isFetching ? t("fiscalization.statusChecking") : t("fiscalization.statusNever")}</p>;
  } else if (data.reachable === true) {
    body = (
      <>
        <p className="fisc-status-line tone-ok-text">
          <CheckCircle2 size={16} aria-hidden="true" /> {t("fiscalization.statusReachable")}
        </p>
        <div className="fisc-chips">
          {props.esdc && typeof status.cardConnected === "boolean" ? (
            <Badge variant={status.cardConnected ? "ok" : "bad"}>{t(status.cardConnected ? "fiscalization.statusCardConnected" : "fiscalization.statusCardDisconnected")}</Badge>
          ) : null}
          {typeof status.isPinRequired === "boolean" ? (
            <Badge variant={status.isPinRequired ? "warn" : "ok"}>{t(status.isPinRequired ? "fiscalization.statusPinRequired" : "fiscalization.statusPinOk")}</Badge>
          ) : null}
          {status.auditRequired === true ? <Badge variant="warn">{t("fiscalization.statusAuditRequired")}</Badge> : null}
        </div>
        <dl className="fisc-details">
          {details
            .filter(([, v]) => v !== null)
            .map(([key, v]) => (
              <div key={key}>
                <dt>{t(`fiscalization.${key}`)}</dt>
                <dd>{v}</dd>
              </div>
            ))}
        </dl>
        {chips.length > 0 ? (
          <div>
            <p className="fisc-label">{t("fiscalization.statusTaxLabels")}</p>
            <div className="fisc-chips" data-tax-chips="">
              {chips.map((c) => (
                <Badge key={c} variant="chip">
                  {c}
                </Badge>
              ))}
            </div>
          </div>
        ) : null}
      </>
    );
  } else {
    body = (
      <>
        <p className="fisc-status-line tone-bad-text">
          <XCircle size={16} aria-hidden="true" /> {t("fiscalization.statusUnreachable")}
        </p>
        {data.error?.message ? <p className="help">{data.error.message}</p> : null}
      </>
    );
  }
  return (
    <section className="fisc-block" data-status-block="">
      <div className="fisc-block-head">
        <h2>{t("fiscalization.statusTitle")}</h2>
        <button type="button" className="btn" disabled={!props.hasEndpoint || query.isFetching} onClick={() => void query.refetch()} data-status-check="">
          {query.isFetching ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
          {query.isFetching ? t("fiscalization.statusChecking") : t("fiscalization.statusCheck")}
        </button>
      </div>
      {body}
    </section>
  );
}

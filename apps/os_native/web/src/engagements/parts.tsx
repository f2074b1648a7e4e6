// Pieces the engagement and task screens share: the customer lookup, the renewal badge, the status
// pill, and the reference lists (members, categories, invoice articles) cached for 5 minutes.
import { useQuery } from "@tanstack/react-query";

import { api } from "../app/services";
import { SearchLookup, StatusPill } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { daysUntil, formatIsoDate, REFERENCE_FRESH_MS, renewalBadge, STATUS_TONES, type EngagementStatus } from "./helpers";

export interface CustomerChoice {
  id: string;
  name: string;
  tin?: string | null;
}

export function CustomerLookup(props: { value: CustomerChoice | null; onChange: (next: CustomerChoice | null) => void; disabled?: boolean; label: string }) {
  const t = useTranslations("engagements");
  if (props.disabled && props.value) {
    return (
      <div className="lookup-selected" data-lookup-selected="">
        <div>{props.value.name}</div>
      </div>
    );
  }
  return (
    <SearchLookup<CustomerChoice>
      queryKey={["settings", "listBusinessPartners", "lookup"]}
      search={async (text) => {
        const found = await api.settings.listBusinessPartners({ search: text, page: 1, pageSize: 20 });
        return found.data.map((p) => ({ id: p.id, name: p.name, tin: p.tin ?? null }));
      }}
      itemKey={(p) => p.id}
      renderItem={(p) => (
        <span className="customer-choice">
          <span>{p.name}</span>
          {p.tin ? <span className="muted">{p.tin}</span> : null}
        </span>
      )}
      onSelect={(p) => props.onChange(p)}
      selected={props.value}
      onClear={() => props.onChange(null)}
      placeholder={t("fields.customerPlaceholder")}
      inputLabel={props.label}
      minLength={1}
    />
  );
}

export function RenewalBadge(props: { date: string | null }) {
  const t = useTranslations("engagements");
  if (!props.date) {
    return <>—</>;
  }
  const badge = renewalBadge(daysUntil(props.date));
  return (
    <span className="renewal" data-renewal={badge?.tone ?? "none"}>
      {formatIsoDate(props.date)}
      {badge ? (
        <StatusPill tone={badge.tone} dot={false}>
          {badge.kind === "overdue" ? t("summary.renewalOverdue") : t("summary.renewalIn", { days: badge.days })}
        </StatusPill>
      ) : null}
    </span>
  );
}

export function EngagementStatusPill(props: { status: EngagementStatus }) {
  const t = useTranslations("engagements");
  return <StatusPill tone={STATUS_TONES[props.status]}>{t(`status.${props.status}`)}</StatusPill>;
}

export function useMembers() {
  return useQuery({ queryKey: queryKey("engagements.listMembers", {}), queryFn: () => api.engagements.listMembers({}), staleTime: REFERENCE_FRESH_MS });
}

export function useCategories(enabled = true) {
  const input = { scope: "category" as const, pageSize: 500 };
  return useQuery({ queryKey: queryKey("taxonomy.listTerms", input), queryFn: () => api.taxonomy.listTerms(input), staleTime: REFERENCE_FRESH_MS, enabled });
}

export function useInvoiceArticles(enabled = true) {
  const input = { page: 1, pageSize: 100 };
  return useQuery({ queryKey: queryKey("pos.listProducts", input), queryFn: () => api.pos.listProducts(input), staleTime: REFERENCE_FRESH_MS, enabled });
}

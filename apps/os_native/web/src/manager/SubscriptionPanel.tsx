// A company's subscription plan with per-feature overrides: the ticks start from the organisation's
// overrides, else the chosen plan; saving sets the plan, then sends each changed tick in turn. A
// failed toggle names its feature and reads the organisation's features again.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { Panel } from "./Panel";
import type { RegistryRowItem } from "./RegistryPage";
import { changedTicks, ticksFor } from "./rules";

export function SubscriptionPanel(props: { row: RegistryRowItem | null; onClose: () => void; onSaved: () => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const row = props.row;
  const organizationId = row?.organizationId ?? null;
  const plans = useQuery({ queryKey: queryKey("subscriptions.getPlans"), queryFn: () => api.subscriptions.getPlans(), enabled: row !== null });
  const features = useQuery({ queryKey: queryKey("subscriptions.getFeatures"), queryFn: () => api.subscriptions.getFeatures(), enabled: row !== null });
  const orgKey = queryKey("subscriptions.getOrganizationFeatures", { organizationId });
  const orgFeatures = useQuery({ queryKey: orgKey, queryFn: () => api.subscriptions.getOrganizationFeatures({ organizationId: organizationId! }), enabled: organizationId !== null });
  const [planId, setPlanId] = useState<string>("");
  const [start, setStart] = useState<Record<string, boolean>>({});
  const [ticks, setTicks] = useState<Record<string, boolean>>({});
  const [saving, setSaving] = useState(false);
  useEffect(() => setPlanId(row?.currentPlanId ?? ""), [row]);
  const featureIds = (features.data ?? []).map((f) => f.id);
  useEffect(() => {
    const plan = plans.data?.find((p) => p.id === planId);
    const built = ticksFor(
      (features.data ?? []).map((f) => f.id),
      plan?.featureIds ?? [],
      orgFeatures.data?.features ?? [],
    );
    setStart(built);
    setTicks(built);
  }, [planId, plans.data, features.data, orgFeatures.data]);

  const loading = plans.isPending || features.isPending || (organizationId !== null && orgFeatures.isPending);
  const save = async () => {
    if (!row) return;
    const changes = changedTicks(featureIds, start, ticks);
    setSaving(true);
    let answer: { organizationId: string };
    try {
      answer = await api.organizations.setCompanySubscriptionPlan({ tin: row.tin, planId });
    } catch (error) {
      toast.error(`${t("manager.companySaveError")}: ${error instanceof Error ? error.message : ""}`);
      setSaving(false);
      return;
    }
    props.onSaved();
    toast.success(t("manager.companySaved"));
    setSaving(false);
    props.onClose();
    for (const change of changes) {
      try {
        await api.subscriptions.toggleOrganizationFeature({ organizationId: answer.organizationId, ...change });
      } catch (error) {
        const name = features.data?.find((f) => f.id === change.featureId)?.name ?? change.featureId;
        toast.error(t("manager.featureToggleFailed", { feature: name, message: error instanceof Error ? error.message : "" }));
        break;
      }
    }
    void client.invalidateQueries({ queryKey: queryKey("subscriptions.getOrganizationFeatures", { organizationId: answer.organizationId }) });
  };

  return (
    <Panel open={row !== null} onClose={props.onClose} title={t("manager.subscriptionPlan")} description={row ? row.name ?? row.tin : null} busy={saving} name="plan">
      <div className="field">
        <label htmlFor="plan-choice">{t("manager.subscriptionPlan")}</label>
        <select id="plan-choice" value={planId} onChange={(e) => setPlanId(e.target.value)}>
          <option value="" disabled>
            {t("manager.subscriptionPlanPlaceholder")}
          </option>
          {(plans.data ?? []).map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </div>
      <h3>{t("manager.featureOverridesTitle")}</h3>
      {features.data && features.data.length === 0 ? <p>{t("manager.noFeaturesAvailable")}</p> : null}
      <ul className="feature-list" data-feature-list="">
        {(features.data ?? []).map((f) => (
          <li key={f.id}>
            <label className="check">
              <input type="checkbox" checked={Boolean(ticks[f.id])} onChange={(e) => setTicks({ ...ticks, [f.id]: e.target.checked })} />
              <span>
                <strong>{f.name}</strong>
                <span className="muted"> {f.description || f.key}</span>
              </span>
            </label>
          </li>
        ))}
      </ul>
      <div className="button-row">
        <button type="button" className="btn" disabled={saving} onClick={props.onClose}>
          {t("manager.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={planId === "" || loading || saving} onClick={() => void save()}>
          {saving ? t("manager.saving") : t("manager.save")}
        </button>
      </div>
    </Panel>
  );
}

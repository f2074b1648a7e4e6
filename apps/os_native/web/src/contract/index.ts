// The back-end contract: its groups in the contract's order. The procedure modules add their groups
// here, a group written in several modules merged in one; the client and the back-end double both
// read this one table.
import { aiProcs, storageProcs, telemetryProcs, websitesProcs } from "./ai.websites";
import { bankingProcs, paymentsProcs } from "./banking";
import { defineContract, group, merge, type GroupDef } from "./dsl";
import { engagementsProcs, tasksProcs, taxonomyProcs } from "./engagements";
import { eventsEmbedProcs } from "./events.embed";
import { eventsPricingProcs } from "./events.pricing";
import { eventsTicketProcs } from "./events.tickets";
import { eventsVenueProcs } from "./events.venues";
import { featuresProcs, menuProcs, orgRegistryProcs, subscriptionsProcs } from "./org.registry";
import { orgSignupProcs, userProcs } from "./org.signup";
import { posCatalogProcs } from "./pos.catalog";
import { jobsProcs, posFiscalProcs } from "./pos.fiscal";
import { documentsProcs, posInvoiceProcs } from "./pos.invoices";
import { settingsIntegrationProcs } from "./settings.integrations";
import { settingsPartnerProcs } from "./settings.partners";

export const contractGroups = [
  group("organizations", "/organizations", "organization", merge(orgSignupProcs, orgRegistryProcs)),
  group("ai", "/ai", "ai", aiProcs),
  group("subscriptions", "/subscriptions", "subscription", subscriptionsProcs),
  group("jobs", "/jobs", "jobs", jobsProcs),
  group("pos", "/pos", "pos", merge(merge(posInvoiceProcs, posFiscalProcs), posCatalogProcs)),
  group("engagements", "/engagements", "engagements", engagementsProcs),
  group("tasks", "/tasks", "tasks", tasksProcs),
  group("payments", "/payments", "payments", paymentsProcs),
  // Its procedures name their not-found messages (statement, line, invoice, e-mail).
  group("banking", "/banking", "banking", bankingProcs, { NOT_FOUND: { status: 404 } }),
  group("documents", "/documents", "documents", documentsProcs),
  group("events", "/events", "events", merge(merge(merge(eventsVenueProcs, eventsPricingProcs), eventsTicketProcs), eventsEmbedProcs)),
  // Its procedures name their not-found messages (API key, bank account).
  group("settings", "/settings", "settings", merge(settingsPartnerProcs, settingsIntegrationProcs), { NOT_FOUND: { status: 404 } }),
  group("taxonomy", "/taxonomy", "taxonomy", taxonomyProcs),
  group("telemetry", "/telemetry", "telemetry", telemetryProcs),
  group("menu", "/menu", "menu", menuProcs),
  group("features", "/features", "features", featuresProcs),
  group("storage", "/storage", "storage", storageProcs),
  group("user", "/user", "user", userProcs),
  group("websites", "/websites", "websites", websitesProcs),
] as const satisfies readonly GroupDef[];

export const contract = defineContract(contractGroups);

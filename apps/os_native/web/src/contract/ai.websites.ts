// The assistant's conversations, knowledge entries, settings and usage (group "ai"), the organisation's
// websites built by the website service from a template and first filled in by the assistant
// ("websites"), the till's health report ("telemetry") and stored file download and deletion
// ("storage").
import { proc, type ErrorMap } from "./dsl";
import {
  always,
  any,
  bool,
  dateTimeText,
  list,
  map,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  type Infer,
  type InferInput,
} from "./schema";

const nullableText = () => text().nullable();

// ---- Assistant -------------------------------------------------------------------------------------

export const AiConversation = obj({
  id: text(),
  title: nullableText(),
  status: text(),
  createdAt: dateTimeText(),
  updatedAt: dateTimeText(),
});

export const AiMessage = obj({
  id: text(),
  role: oneOf("system", "user", "assistant", "tool"),
  content: nullableText(),
  createdAt: dateTimeText(),
});

// A tool call waiting for the user's decision.
export const AiPendingAction = obj({
  invocationId: text(),
  toolName: text(),
  summary: text(),
  arguments: map(any()),
});

export const KNOWLEDGE_CATEGORIES = ["company", "policy", "product", "process", "terminology", "contact", "custom"] as const;

export const AiKnowledgeEntry = obj({
  id: text(),
  category: text(),
  title: text(),
  content: text(),
  pinned: bool(),
  enabled: bool(),
  sortOrder: num(),
});

export const AUTONOMY = ["readOnly", "confirm", "auto"] as const;

// readOnly answers questions only; confirm proposes actions that wait as a pending action; auto
// performs low-risk actions by itself.
export const AiSettings = obj({
  enabled: bool(),
  model: nullableText(),
  temperature: num().nullable(),
  customInstructions: nullableText(),
  autonomy: oneOf(...AUTONOMY),
  disabledToolCategories: list(text()),
  availableToolCategories: list(text()),
  providerConfigured: bool(),
});

export const AiUsage = obj({
  promptTokens: num(),
  completionTokens: num(),
  totalTokens: num(),
  requestCount: num(),
  quota: num(),
  remaining: num(),
  exceeded: bool(),
});

const turnFields = {
  conversationId: text(),
  messages: list(AiMessage),
  answer: nullableText(),
  // A tool call the user must confirm.
  pendingAction: AiPendingAction.nullable(),
};

// ---- Websites --------------------------------------------------------------------------------------

export const Website = obj({
  id: text(),
  name: text(),
  slug: text(),
  domain: nullableText(),
  status: text(),
  platformUrl: text(),
  bootstrappedAt: nullableText(),
  bootstrapAttempts: num(),
  bootstrapRunId: nullableText(),
  bootstrapConversationId: nullableText(),
  canRetryBootstrap: bool(),
  canEditWithAi: bool(),
});

// The administrator's view.
export const ManagedWebsite = obj({
  id: text(),
  name: text(),
  slug: text(),
  domain: nullableText(),
  deletedAt: nullableText(),
  status: text(),
  organizationId: text(),
  organizationName: nullableText(),
  organizationCompanyId: nullableText(),
});

export const WebsiteTemplate = obj({
  id: text(),
  name: text(),
  description: nullableText(),
  previewImageUrl: nullableText(),
  localeDefault: nullableText(),
});

export const SLUG_MESSAGE = "Lowercase letters, digits and hyphens; no leading or trailing hyphen.";
// What the assistant builds the first content from.
const siteDescription = () => text().trim().min(20).max(4000);

const websiteInputFields = {
  name: text().trim().min(1).max(120),
  slug: text()
    .min(1)
    .max(63)
    .regex(/^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/, SLUG_MESSAGE),
  templateId: text().min(1),
  locale: text().regex(/^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$/),
  domain: text().trim().max(253).optional(),
  description: siteDescription(),
  includeContactDetails: bool(),
};
export const WebsiteInput = obj(websiteInputFields);

// ---- Till health -----------------------------------------------------------------------------------

const short = (max: number) => text().max(max);

// No receipt or customer data.
export const TillHeartbeat = obj({
  installId: text().min(8).max(64),
  appVersion: short(32),
  platform: short(16),
  arch: short(16).nullish(),
  // The till's clock.
  clientTime: short(40),
  startedAt: short(40).nullish(),
  sync: obj({ lastSuccessAt: short(40).nullable(), failingTasks: list(short(64)).max(50) }),
  outbox: obj({
    pending: whole().min(0),
    pendingSales: whole().min(0),
    maxSaleAttempts: whole().min(0),
    oldestPendingSaleAt: short(40).nullable(),
    lastSaleError: nullableText(),
  }),
  fiscalDevice: obj({ reachable: bool(), cardPresent: bool(), pinRequired: bool() }).nullable(),
  errors: obj({ sinceStart: whole().min(0), lastMessage: nullableText() }),
  lastCrash: obj({ at: short(40), message: text() }).nullable(),
});

// ---- Procedures ------------------------------------------------------------------------------------

const ASSISTANT = ["assistant"];
const ASSISTANT_SETTINGS = ["assistant", "assistant settings"];

export const aiProcs = {
  listConversations: proc({
    method: "GET",
    path: "/conversations",
    input: obj({ limit: numericText(whole().max(100)).optional() }),
    output: obj({ conversations: list(AiConversation) }),
    summary: "The caller's conversations",
    callers: [],
  }),
  getConversation: proc({
    method: "GET",
    path: "/conversations/{conversationId}",
    input: obj({ conversationId: text() }),
    output: obj({ conversation: AiConversation, messages: list(AiMessage), pendingAction: AiPendingAction.nullable() }),
    summary: "One conversation with its messages",
    callers: [],
  }),
  deleteConversation: proc({
    method: "DELETE",
    path: "/conversations/{conversationId}",
    input: obj({ conversationId: text() }),
    output: obj({ deleted: bool() }),
    summary: "Delete a conversation",
    callers: [],
  }),
  sendMessage: proc({
    method: "POST",
    path: "/conversations/message",
    // No conversation id starts a new conversation.
    input: obj({ conversationId: text().optional(), message: text().min(1).max(8000) }),
    output: obj({ ...turnFields, truncated: bool() }),
    summary: "Send a message and get the answer",
    callers: ASSISTANT,
  }),
  confirmToolCall: proc({
    method: "POST",
    path: "/conversations/confirm",
    input: obj({ invocationId: text(), decision: oneOf("confirm", "reject") }),
    output: obj({ ...turnFields, executed: bool() }),
    summary: "Confirm or reject a pending tool call",
    callers: ASSISTANT,
  }),
  listKnowledge: proc({
    method: "GET",
    path: "/knowledge",
    input: obj({}),
    output: obj({ entries: list(AiKnowledgeEntry) }),
    summary: "The organisation's knowledge entries",
    callers: ASSISTANT,
  }),
  upsertKnowledge: proc({
    method: "POST",
    path: "/knowledge",
    // No id creates.
    input: obj({
      id: text().optional(),
      category: oneOf(...KNOWLEDGE_CATEGORIES),
      title: text().min(1).max(200),
      content: text().min(1).max(20000),
      pinned: bool().optional(),
      enabled: bool().optional(),
      sortOrder: num().optional(),
    }),
    output: obj({ entry: AiKnowledgeEntry }),
    summary: "Create or change a knowledge entry",
    callers: ASSISTANT,
  }),
  deleteKnowledge: proc({
    method: "DELETE",
    path: "/knowledge/{id}",
    input: obj({ id: text() }),
    output: obj({ deleted: bool() }),
    summary: "Delete a knowledge entry",
    callers: ASSISTANT,
  }),
  getSettings: proc({ method: "GET", path: "/settings", input: obj({}), output: AiSettings, summary: "Assistant settings", callers: ASSISTANT_SETTINGS }),
  updateSettings: proc({
    method: "PUT",
    path: "/settings",
    input: obj({
      enabled: bool().optional(),
      model: text().nullish(),
      temperature: num().min(0).max(2).nullish(),
      customInstructions: text().max(4000).nullish(),
      autonomy: oneOf(...AUTONOMY).optional(),
      disabledToolCategories: list(text()).optional(),
    }),
    output: AiSettings,
    summary: "Change them",
    callers: ASSISTANT_SETTINGS,
  }),
  getUsage: proc({
    method: "GET",
    path: "/usage",
    input: obj({}),
    // An exhausted quota shows as exceeded.
    output: AiUsage,
    summary: "Token use against the quota",
    callers: ASSISTANT,
  }),
} as const;

export const telemetryProcs = {
  recordHeartbeat: proc({
    method: "POST",
    path: "/heartbeat",
    // The latest health snapshot of a desktop or mobile till.
    input: TillHeartbeat,
    // clockSkewMs: how far the till's clock is off.
    output: obj({ serverTime: text(), clockSkewMs: num() }),
    summary: "Report the till's health",
    callers: ["till heartbeat"],
  }),
} as const;

const REFERENCE_IMAGE = ["ticketing settings"];

export const storageProcs = {
  getDownloadUrl: proc({
    method: "GET",
    path: "/download-url",
    input: obj({ fileId: text().min(1) }),
    // A short-lived signed address (600 s) that downloads the file without an Authorization header
    // and without a redirect.
    output: obj({ url: text(), expiresIn: num().optional() }),
    summary: "A signed download address for a file",
    callers: REFERENCE_IMAGE,
  }),
  delete: proc({
    method: "DELETE",
    path: "/:fileId",
    input: obj({ fileId: text().min(1) }),
    output: obj({ success: always(true), fileId: text() }),
    summary: "Delete a stored file",
    callers: REFERENCE_IMAGE,
  }),
} as const;

const OWNER_ONLY: ErrorMap = { FORBIDDEN: { status: 403, message: "Only the organization owner manages websites." } };
const SITE_NOT_FOUND: ErrorMap = { SITE_NOT_FOUND: { status: 404, message: "Website not found." } };
const TORBOT: ErrorMap = { TORBOT_UNAVAILABLE: { status: 502, message: "The AI service could not be reached." } };
const CREATE_ERRORS: ErrorMap = {
  ...TORBOT,
  SITE_LIMIT_REACHED: { status: 409, message: "The organization has as many websites as its plan allows." },
  SLUG_TAKEN: { status: 409, message: "This address is already in use." },
  SLUG_INVALID: { status: 400, message: "This address cannot be used." },
  DOMAIN_INVALID: { status: 400, message: "This domain cannot be used." },
  TEMPLATE_NOT_FOUND: { status: 404, message: "Template not found." },
};
const ORGANIZATION_NOT_FOUND: ErrorMap = { ORGANIZATION_NOT_FOUND: { status: 404, message: "Organization not found." } };
// Every websites procedure but searchOrganizations; set on each, not on the group, so that one stays out.
const PAGORIN: ErrorMap = { PAGORIN_UNAVAILABLE: { status: 502, message: "The website service could not be reached." } };
const siteCreated = <S extends typeof Website | typeof ManagedWebsite>(site: S) =>
  obj({ site, bootstrapRunId: nullableText(), conversationId: nullableText() });

export const websitesProcs = {
  listTemplates: proc({
    method: "GET",
    path: "/templates",
    input: obj({}),
    output: obj({ templates: list(WebsiteTemplate) }),
    errors: { ...PAGORIN, ...OWNER_ONLY },
    summary: "Templates a website can start from",
    callers: [],
  }),
  checkSlug: proc({
    method: "GET",
    path: "/slugs/{slug}",
    // As the first label under the platform's domain.
    input: obj({ slug: text().min(1) }),
    output: obj({ available: bool(), reason: oneOf("taken", "reserved", "invalid").nullable() }),
    errors: { ...PAGORIN, ...OWNER_ONLY },
    summary: "Whether a website address is free",
    callers: [],
  }),
  listMySites: proc({
    method: "GET",
    path: "/mine",
    input: obj({}),
    // canCreate: the plan allows another.
    output: obj({ sites: list(Website), canCreate: bool(), limit: num().nullable() }),
    errors: { ...PAGORIN, ...OWNER_ONLY },
    summary: "The organisation's websites",
    callers: [],
  }),
  getMySite: proc({
    method: "GET",
    path: "/mine/{siteId}",
    // Records a first-fill run that finished since the last read.
    input: obj({ siteId: text().min(1) }),
    output: Website,
    errors: { ...PAGORIN, ...OWNER_ONLY, ...SITE_NOT_FOUND },
    summary: "One website",
    callers: [],
  }),
  createSite: proc({
    method: "POST",
    path: "/mine",
    // From the template and the organisation's data; starts its first build and the assistant's
    // one-time first fill. The plan decides how many sites an organisation may have.
    input: WebsiteInput,
    output: siteCreated(Website),
    errors: { ...PAGORIN, ...OWNER_ONLY, ...CREATE_ERRORS },
    summary: "Create a website",
    callers: [],
  }),
  retryBootstrap: proc({
    method: "POST",
    path: "/mine/{siteId}/bootstrap",
    // While no run has completed and attempts remain (3 in all).
    input: obj({ siteId: text(), description: siteDescription() }),
    output: obj({ bootstrapRunId: text(), conversationId: text() }),
    errors: {
      ...PAGORIN,
      ...OWNER_ONLY,
      ...SITE_NOT_FOUND,
      ...TORBOT,
      BOOTSTRAP_EXHAUSTED: { status: 409, message: "The website was already generated, or no attempts remain." },
    },
    summary: "Run the assistant's first fill again",
    callers: [],
  }),
  deleteSite: proc({
    method: "DELETE",
    path: "/mine/{siteId}",
    // confirmName travels in the DELETE body and must equal the site's name; the administrator can
    // restore the site.
    input: obj({ siteId: text(), confirmName: text() }),
    output: obj({ ok: always(true) }),
    errors: {
      ...PAGORIN,
      ...OWNER_ONLY,
      ...SITE_NOT_FOUND,
      NAME_MISMATCH: { status: 400, message: "The typed name does not match the website name." },
    },
    summary: "Delete a website (restorable)",
    callers: [],
  }),
  listAllSites: proc({
    method: "GET",
    path: "/admin/sites",
    // Deleted ones included.
    input: obj({}),
    output: obj({ sites: list(ManagedWebsite) }),
    errors: PAGORIN,
    summary: "Every website",
    callers: [],
  }),
  searchOrganizations: proc({
    method: "GET",
    path: "/admin/organizations",
    // A name or PIB.
    input: obj({ search: text().optional() }),
    output: obj({ organizations: list(obj({ id: text(), name: text(), companyId: text() })) }),
    summary: "Organisations to own a website",
    callers: [],
  }),
  assignSite: proc({
    method: "POST",
    path: "/admin/sites/{siteId}/assign",
    // The organisation becomes the only one that sees and edits the site.
    input: obj({ siteId: text(), organizationId: text().min(1) }),
    output: ManagedWebsite,
    errors: { ...PAGORIN, ...SITE_NOT_FOUND, ...ORGANIZATION_NOT_FOUND },
    summary: "Move a website to another organisation",
    callers: [],
  }),
  createSiteForOrganization: proc({
    method: "POST",
    path: "/admin/sites",
    // As createSite on behalf of any organisation; the plan limit still applies.
    input: obj({ organizationId: text().min(1), ...websiteInputFields }),
    output: siteCreated(ManagedWebsite),
    errors: { ...PAGORIN, ...CREATE_ERRORS, ...ORGANIZATION_NOT_FOUND },
    summary: "Create a website for an organisation",
    callers: [],
  }),
  restoreSite: proc({
    method: "POST",
    path: "/admin/sites/{siteId}/restore",
    // Undoes the deletion and rebuilds the site.
    input: obj({ siteId: text() }),
    output: ManagedWebsite,
    errors: { ...PAGORIN, ...SITE_NOT_FOUND },
    summary: "Undo a website's deletion",
    callers: [],
  }),
} as const;

// The records as the interface reads answers and writes inputs.
export type AiConversation = Infer<typeof AiConversation>;
export type AiMessage = Infer<typeof AiMessage>;
export type AiPendingAction = Infer<typeof AiPendingAction>;
export type AiKnowledgeEntry = Infer<typeof AiKnowledgeEntry>;
export type AiSettings = Infer<typeof AiSettings>;
export type AiUsage = Infer<typeof AiUsage>;
export type Website = Infer<typeof Website>;
export type ManagedWebsite = Infer<typeof ManagedWebsite>;
export type WebsiteTemplate = Infer<typeof WebsiteTemplate>;
export type WebsiteInput = InferInput<typeof WebsiteInput>;
export type TillHeartbeat = InferInput<typeof TillHeartbeat>;

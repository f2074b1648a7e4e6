// The double as the program runs it: the contract's table and handlers, plus the bench page's
// procedures under the "test" seed.
import { defineContract } from "../../src/contract/dsl";
import { contractGroups } from "../../src/contract/index";
import { benchGroup } from "../../src/contract/testing/fixtureContract";
import { origins } from "../origins";
import { advanceHandlers, withAdvanceRules } from "./handlers/advances";
import { aiHandlers } from "./handlers/ai";
import { bankAccountHandlers } from "./handlers/bankAccounts";
import { benchHandlers } from "./handlers/bench";
import { deviceHandlers } from "./handlers/device";
import { efakturaHandlers } from "./handlers/efaktura";
import { engagementHandlers } from "./handlers/engagements";
import { eventHandlers } from "./handlers/events";
import { fiscalHandlers } from "./handlers/fiscal";
import { fiscalReceiptDocumentHandlers } from "./handlers/fiscalReceiptDocuments";
import { integrationHandlers } from "./handlers/integrations";
import { invoiceDetailHandlers, withDetailMatching, withFinalCompletion } from "./handlers/invoiceDetail";
import { invoiceListHandlers, invoiceListRoute } from "./handlers/invoiceList";
import { jobStatus } from "./handlers/jobs";
import { companyFeatures, managerAccountHandlers, managerHandlers, toggleCompanyFeature } from "./handlers/manager";
import { organizationHandlers } from "./handlers/organizations";
import { organizationSettingsHandlers } from "./handlers/organizationSettings";
import { partnerHandlers, partnerInvoices } from "./handlers/partners";
import { productHandlers } from "./handlers/products";
import { reportHandlers } from "./handlers/reports";
import { REGISTRATION_ANONYMOUS, registrationHandlers } from "./handlers/registration";
import { sessionHandlers } from "./handlers/session";
import { statementEmailHandlers } from "./handlers/statementEmails";
import { statementHandlers } from "./handlers/statements";
import { shellHandlers } from "./handlers/shell";
import { taxonomyHandlers } from "./handlers/taxonomy";
import { ticketHandlers } from "./handlers/tickets";
import { boxOfficeHandlers } from "./handlers/boxOffice";
import { ticketingSettingsHandlers } from "./handlers/ticketingSettings";
import { memberHandlers } from "./handlers/members";
import { createDouble, TORVIK_ORIGIN, type BackendDouble } from "./server";

export const programContract = defineContract([...contractGroups, benchGroup]);

export function programDouble(seed: string): BackendDouble<unknown> {
  const double = createDouble({
    contract: programContract,
    handlers: {
      ...benchHandlers,
      ...sessionHandlers,
      ...shellHandlers,
      ...taxonomyHandlers,
      ...engagementHandlers,
      organizations: { ...organizationHandlers.organizations, ...organizationSettingsHandlers.organizations, ...sessionHandlers.organizations, ...registrationHandlers.organizations, ...partnerHandlers.organizations, ...managerHandlers.organizations, ...managerAccountHandlers.organizations, ...memberHandlers.organizations },
      subscriptions: { ...sessionHandlers.subscriptions, ...managerAccountHandlers.subscriptions, getOrganizationFeatures: companyFeatures(sessionHandlers.subscriptions?.getOrganizationFeatures as never) as never, toggleOrganizationFeature: toggleCompanyFeature },
      events: { ...eventHandlers.events, ...ticketHandlers.events, ...ticketingSettingsHandlers.events, ...boxOfficeHandlers.events },
      jobs: { getStatus: jobStatus },
      pos: { ...sessionHandlers.pos, ...fiscalHandlers.pos, ...deviceHandlers.pos, ...efakturaHandlers.pos, ...statementEmailHandlers.pos, ...productHandlers.pos, ...advanceHandlers.pos, ...withAdvanceRules(fiscalHandlers.pos as never), ...invoiceListHandlers.pos, listInvoices: invoiceListRoute(partnerInvoices(undefined) as never, statementEmailHandlers.pos?.listInvoices as never) as never, ...(fiscalReceiptDocumentHandlers.pos as object), ...reportHandlers.pos, ...invoiceDetailHandlers.pos, updateInvoice: withFinalCompletion(fiscalHandlers.pos?.updateInvoice as never) as never },
      documents: { ...invoiceListHandlers.documents, ...(fiscalReceiptDocumentHandlers.documents as object) } as never,
      telemetry: { ...deviceHandlers.telemetry },
      settings: { ...shellHandlers.settings, ...fiscalHandlers.settings, ...efakturaHandlers.settings, ...bankAccountHandlers.settings, ...partnerHandlers.settings, ...integrationHandlers.settings, ...eventHandlers.settings, ...ticketHandlers.settings, ...ticketingSettingsHandlers.settings },
      banking: { ...bankAccountHandlers.banking, ...statementHandlers.banking, ...statementEmailHandlers.banking, ...invoiceDetailHandlers.banking, matchBankTransaction: withDetailMatching(statementHandlers.banking?.matchBankTransaction as never) as never },
      payments: { ...integrationHandlers.payments },
      ai: { ...aiHandlers.ai },
      storage: { ...ticketingSettingsHandlers.storage },
      taxonomy: { ...taxonomyHandlers.taxonomy, ...invoiceDetailHandlers.taxonomy },
      user: { ...(sessionHandlers as { user?: object }).user, ...memberHandlers.user } as never,
    },
    seed,
    allowedOrigins: [origins.page, TORVIK_ORIGIN],
    anonymous: REGISTRATION_ANONYMOUS,
  });
  return double as unknown as BackendDouble<unknown>;
}

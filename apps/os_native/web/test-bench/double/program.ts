// The double as the program runs it: the contract's table and handlers, plus the bench page's
// procedures under the "test" seed.
import { defineContract } from "../../src/contract/dsl";
import { contractGroups } from "../../src/contract/index";
import { benchGroup } from "../../src/contract/testing/fixtureContract";
import { origins } from "../origins";
import { bankAccountHandlers } from "./handlers/bankAccounts";
import { benchHandlers } from "./handlers/bench";
import { deviceHandlers } from "./handlers/device";
import { efakturaHandlers } from "./handlers/efaktura";
import { fiscalHandlers } from "./handlers/fiscal";
import { jobStatus } from "./handlers/jobs";
import { organizationHandlers } from "./handlers/organizations";
import { organizationSettingsHandlers } from "./handlers/organizationSettings";
import { REGISTRATION_ANONYMOUS, registrationHandlers } from "./handlers/registration";
import { sessionHandlers } from "./handlers/session";
import { statementEmailHandlers } from "./handlers/statementEmails";
import { statementHandlers } from "./handlers/statements";
import { shellHandlers } from "./handlers/shell";
import { taxonomyHandlers } from "./handlers/taxonomy";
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
      organizations: { ...organizationHandlers.organizations, ...organizationSettingsHandlers.organizations, ...sessionHandlers.organizations, ...registrationHandlers.organizations },
      jobs: { getStatus: jobStatus },
      pos: { ...sessionHandlers.pos, ...fiscalHandlers.pos, ...deviceHandlers.pos, ...efakturaHandlers.pos, ...statementEmailHandlers.pos },
      telemetry: { ...deviceHandlers.telemetry },
      settings: { ...shellHandlers.settings, ...fiscalHandlers.settings, ...efakturaHandlers.settings, ...bankAccountHandlers.settings },
      banking: { ...bankAccountHandlers.banking, ...statementHandlers.banking, ...statementEmailHandlers.banking },
    },
    seed,
    allowedOrigins: [origins.page, TORVIK_ORIGIN],
    anonymous: REGISTRATION_ANONYMOUS,
  });
  return double as unknown as BackendDouble<unknown>;
}

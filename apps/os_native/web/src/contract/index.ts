// The back-end contract: its groups in the contract's order. The procedure modules add their groups
// here; the client and the back-end double both read this one table.
import { defineContract, group, type GroupSpec } from "./dsl";
import { orgSignupProcs, userProcs } from "./org.signup";

export const contractGroups = [
  group("organizations", "/organizations", "organization", orgSignupProcs),
  group("user", "/user", "user", userProcs),
] as const satisfies readonly GroupSpec[];

export const contract = defineContract(contractGroups);

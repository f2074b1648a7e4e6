// The back-end contract: its groups in the contract's order. The procedure modules add their groups
// here; the client and the back-end double both read this one table.
import { defineContract, type GroupSpec } from "./dsl";

export const contractGroups = [] as const satisfies readonly GroupSpec[];

export const contract = defineContract(contractGroups);

// The back-end contract: its groups in the contract's order. The procedure modules add their groups
// here; the client and the back-end double both read this one table.
import { defineContract, type GroupDef } from "./dsl";

export const contractGroups = [] as const satisfies readonly GroupDef[];

export const contract = defineContract(contractGroups);

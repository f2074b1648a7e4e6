// Refreshes every cached query of the organizations group.
import type { QueryClient } from "@tanstack/react-query";

export function refreshOrganizations(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "organizations" });
}

// Drops every cached query of the named procedure groups (a query key starts [group, procedure]).
import type { QueryClient } from "@tanstack/react-query";

export function refreshGroups(client: QueryClient, groups: readonly string[]): Promise<void> {
  return client.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && groups.includes(String(q.queryKey[0][0])) });
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

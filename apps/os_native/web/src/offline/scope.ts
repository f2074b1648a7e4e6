// The local session scope: the organisation and user every local read and write is bound to. It
// follows the session (sign-in, sign-out, switching organisation).
export interface LocalSessionScope {
  organizationId: string | null;
  userId: string | null;
}

export type ScopeListener = (scope: LocalSessionScope) => void;

let scope: LocalSessionScope = { organizationId: null, userId: null };
const listeners = new Set<ScopeListener>();

export function setLocalSessionScope(organizationId?: string | null, userId?: string | null): void {
  const next = { organizationId: organizationId ?? null, userId: userId ?? null };
  if (next.organizationId === scope.organizationId && next.userId === scope.userId) {
    return;
  }
  scope = next;
  for (const listener of [...listeners]) {
    try {
      listener(scope);
    } catch {
      // One listener's failure does not stop the others.
    }
  }
}

export function getLocalSessionScope(): LocalSessionScope {
  return { ...scope };
}

export function getActiveOrganizationId(): string | null {
  return scope.organizationId;
}

export function onLocalSessionScope(listener: ScopeListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

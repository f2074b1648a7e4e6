// What the session's actions need from parts that later work fills in: the offline outbox (its
// entries per organisation and one synchronisation pass), the offline store's collections and
// snapshots, the app lock and door mode. Until they are set, there is nothing queued, nothing stored
// and no lock.
export interface OutboxPort {
  // Entries of the organisation, entries without an organisation included.
  count(organizationId: string): Promise<number>;
  syncPass(): Promise<void>;
  // Told when the queued entries or the synchronisation state change (the sync indicator).
  subscribe?(listener: () => void): () => void;
  // The last pass and the active organisation's entries that keep failing (the sync indicator).
  status?(): Promise<SyncStatus>;
}

export interface SyncStatus {
  running: boolean;
  lastAttemptAt: string | null;
  lastSuccessAt: string | null;
  taskErrors: Record<string, string>;
  failing: { id: number; kind: string; attempts: number; lastError: string | null }[];
}

export interface LocalStorePort {
  setScope(scope: { organizationId: string | null; userId: string | null }): void;
  forgetOrganization(organizationId: string): Promise<void>;
  forgetAll(): Promise<void>;
}

export interface AppLockPort {
  isConfigured(): boolean;
  // Configured and not yet unlocked in this page.
  mustUnlock?(): boolean;
  // Resolves once the lock no longer holds the token sealed.
  whenOpen?(): Promise<void>;
  // Switches the lock off without restoring anything: its records and the memory token go.
  forget(): Promise<void>;
}

export interface DoorModePort {
  isConfigured(): boolean;
  // Told after every change of the door-mode record; returns the unsubscribe function.
  subscribe?(listener: () => void): () => void;
}

export interface SessionPorts {
  outbox: OutboxPort;
  localStore: LocalStorePort;
  appLock: AppLockPort;
  doorMode: DoorModePort;
}

export const sessionPorts: SessionPorts = {
  outbox: { count: async () => 0, syncPass: async () => {} },
  localStore: { setScope: () => {}, forgetOrganization: async () => {}, forgetAll: async () => {} },
  appLock: { isConfigured: () => false, forget: async () => {} },
  doorMode: { isConfigured: () => false },
};

export function setSessionPorts(ports: Partial<SessionPorts>): void {
  Object.assign(sessionPorts, ports);
}

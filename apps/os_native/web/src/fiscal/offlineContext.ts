// What an offline sale needs of the back end, kept per organisation: the POS context (cashier,
// user, receipt numbering) and the capability verdict, written by the sync task "fiscal.context".
import { logger } from "../bridge/logger";
import { localKeys } from "../core/storageKeys";
import { getActiveOrganizationId } from "../offline/scope";

// The outbox kind of a queued offline sale.
export const OFFLINE_SALE_KIND = "pos.offlineSale";

export interface PosContext {
  organizationId: string;
  userId: string;
  cashier: string;
  companyId: string | null;
  esirNumber: string | null;
  savedAt: string;
}

export interface OfflineVerdict {
  capable: boolean;
  effectiveSdcType: "e-sdc" | "v-sdc" | null;
  savedAt: string;
}

// The back end's answer of pos.getOfflineFiscalContext.
export interface OfflineFiscalContext {
  organizationId: string;
  userId: string;
  cashier: string;
  companyId: string;
  esirNumber: string | null;
  effectiveSdcType: "e-sdc" | "v-sdc" | null;
  offlineFiscalCapable: boolean;
}

type KeyStore = Pick<Storage, "getItem" | "setItem"> & Partial<Pick<Storage, "removeItem">>;

function pageStorage(): KeyStore | undefined {
  return (globalThis as { localStorage?: Storage }).localStorage;
}

function readJson(storage: KeyStore | undefined, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text ? (JSON.parse(text) as unknown) : null;
  } catch {
    return null;
  }
}

// The active organisation's context, only when it names that organisation.
export function readPosContext(organizationId: string | null = getActiveOrganizationId(), storage = pageStorage()): PosContext | null {
  if (!organizationId) {
    return null;
  }
  const value = readJson(storage, localKeys.posContext(organizationId)) as Partial<PosContext> | null;
  return value && value.organizationId === organizationId ? (value as PosContext) : null;
}

export function readOfflineVerdict(organizationId: string, storage = pageStorage()): OfflineVerdict | null {
  const value = readJson(storage, localKeys.offlineFiscal(organizationId));
  return value && typeof value === "object" ? (value as OfflineVerdict) : null;
}

// Whether this till may sign offline for the active organisation.
export function offlineCapable(organizationId: string | null = getActiveOrganizationId(), storage = pageStorage()): boolean {
  const context = readPosContext(organizationId, storage);
  if (!organizationId || !context) {
    logger.warn("fiscal.capability", "no local POS context — offline fiscalization denied (never synced online?)");
    return false;
  }
  const verdict = readOfflineVerdict(organizationId, storage);
  if (verdict?.capable !== true) {
    logger.info("fiscal.capability", `offline fiscalization denied for org ${organizationId}`, verdict ?? "no stored capability verdict");
    return false;
  }
  return true;
}

export interface ContextTaskDeps {
  getOfflineFiscalContext: (input: Record<string, never>) => Promise<OfflineFiscalContext>;
  activeOrganizationId?: () => string | null;
  storage?: KeyStore | undefined;
  now?: () => Date;
}

// The body of the sync task "fiscal.context": an answer for another organisation stores nothing.
export async function syncFiscalContext(deps: ContextTaskDeps): Promise<void> {
  const answer = await deps.getOfflineFiscalContext({});
  const active = (deps.activeOrganizationId ?? getActiveOrganizationId)();
  if (answer.organizationId !== active) {
    throw new Error(`POS context is for org ${answer.organizationId} but the active organization is ${active} — skipped`);
  }
  const storage = "storage" in deps ? deps.storage : pageStorage();
  const savedAt = (deps.now ?? (() => new Date()))().toISOString();
  const context: PosContext = {
    organizationId: answer.organizationId,
    userId: answer.userId,
    cashier: answer.cashier,
    companyId: answer.companyId || null,
    esirNumber: answer.esirNumber ?? null,
    savedAt,
  };
  const verdict: OfflineVerdict = { capable: answer.offlineFiscalCapable === true, effectiveSdcType: answer.effectiveSdcType ?? null, savedAt };
  storage?.setItem(localKeys.posContext(answer.organizationId), JSON.stringify(context));
  storage?.removeItem?.(localKeys.posContextLegacy);
  storage?.setItem(localKeys.offlineFiscal(answer.organizationId), JSON.stringify(verdict));
  logger.info(
    "fiscal.context",
    `synced (org ${answer.organizationId}: ${verdict.capable ? "offline-capable" : "not offline-capable"}, ${verdict.effectiveSdcType ?? "no SDC"})`,
  );
}

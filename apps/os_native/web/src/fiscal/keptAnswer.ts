// The device's signed answer kept in the outbox until the back end has taken it: a receipt the device
// signed must not be lost because the commit did not get through, nor signed again by a retry.
import { logger } from "../bridge/logger";
import { ContractError, MALFORMED_RESPONSE } from "../contract/errors";
import type { OfflineOutbox } from "../offline/outbox";
import type { CommitInput, CommitOutput } from "./fiscalize";

export const COMMIT_KIND = "pos.commitFiscalization";
const SCOPE = "sdc.fiscalize";

export interface KeptAnswer {
  id: number;
  payload: CommitInput;
}

export interface KeptAnswers {
  // Null when it could not be kept (no browser database, no organisation).
  keep(payload: CommitInput): Promise<number | null>;
  release(id: number): Promise<void>;
  find(invoiceId: string): Promise<KeptAnswer | null>;
}

// Whether the back end may not have taken the commit: no answer, a time-out, a sign-in that ran out,
// a server failure or an answer that could not be read. Any other refusal is the back end's answer.
export function leavesQueued(error: unknown): boolean {
  if (!(error instanceof ContractError)) {
    return true;
  }
  return error.code === MALFORMED_RESPONSE || error.status === 401 || error.status === 408 || error.status === 429 || error.status >= 500;
}

function isCommit(payload: unknown): payload is CommitInput {
  const p = payload as Partial<CommitInput> | null;
  return typeof p === "object" && p !== null && typeof p.id === "string" && typeof p.requestId === "string" && typeof p.logId === "string";
}

export function outboxAnswers(outbox: OfflineOutbox): KeptAnswers {
  return {
    keep: async (payload) => {
      try {
        return await outbox.enqueue(COMMIT_KIND, payload);
      } catch (error) {
        logger.warn(SCOPE, `the device's answer for ${payload.requestId} could not be kept locally`, error);
        return null;
      }
    },
    release: (id) => outbox.remove(id),
    find: async (invoiceId) => {
      const entries = await outbox.list(COMMIT_KIND).catch(() => []);
      const found = entries.find((e) => isCommit(e.payload) && e.payload.id === invoiceId);
      return found ? { id: found.id, payload: found.payload as CommitInput } : null;
    },
  };
}

// The sync pass's replay of a kept answer: the entry stays while the back end may not have it.
export function registerCommitReplay(outbox: OfflineOutbox, commit: (input: CommitInput) => Promise<CommitOutput>): void {
  outbox.register(COMMIT_KIND, async (payload) => {
    if (!isCommit(payload)) {
      logger.error(SCOPE, "a kept device answer without its invoice, request and log ids — dropped");
      return "invalid";
    }
    try {
      const answer = await commit(payload);
      logger.info(SCOPE, `kept answer ${payload.requestId} committed${answer.success ? ` as ${answer.fiscalNumber || "(no number)"}` : " and recorded as failed"}`);
      return answer.success ? "committed" : "recorded as failed";
    } catch (error) {
      if (leavesQueued(error)) {
        throw error;
      }
      const number = typeof payload.response?.invoiceNumber === "string" ? payload.response.invoiceNumber : "(no number)";
      logger.error(SCOPE, `server refused the kept answer ${payload.requestId} (device number ${number})`, error);
      return "refused";
    }
  });
}

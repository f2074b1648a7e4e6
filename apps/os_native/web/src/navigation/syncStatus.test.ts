import { describe, expect, it } from "vitest";

import { translations } from "../i18n/MessageProvider";
import { syncLook, syncTooltip, type OutboxCounts, type SyncSchedulerState } from "./syncStatus";

const t = translations("common", "en");
const idle: SyncSchedulerState = { running: false, lastSuccessAt: null, taskErrors: 0 };
const at = new Date("2026-12-28T09:30:00Z");
const time = (d: Date) => d.toISOString().slice(11, 16);

describe("the sync indicator's tooltip", () => {
  it.each<[string, Partial<SyncSchedulerState>, OutboxCounts, string]>([
    ["nothing queued, never synced", {}, { pending: 0, failed: 0, fiscal: 0 }, "All local changes synced · Not synced yet · Click to sync now"],
    ["1 pending, 1 fiscal", { lastSuccessAt: at }, { pending: 1, failed: 0, fiscal: 1 }, "1 pending upload (1 fiscal) · Last synced 09:30 · Click to sync now"],
    ["2 pending, no fiscal", { lastSuccessAt: at }, { pending: 2, failed: 0, fiscal: 0 }, "2 pending uploads · Last synced 09:30 · Click to sync now"],
    [
      "2 pending, 1 retrying, 3 failing tasks",
      { taskErrors: 3 },
      { pending: 2, failed: 1, fiscal: 2 },
      "2 pending uploads (2 fiscal) · 1 retrying after errors · Last pass errors: 3 · Not synced yet · Click to sync now",
    ],
  ])("%s", (_name, state, counts, text) => {
    expect(syncTooltip({ ...idle, ...state }, counts, t, time)).toBe(text);
  });

  it.each<[Partial<SyncSchedulerState>, OutboxCounts, string]>([
    [{ running: true, taskErrors: 1 }, { pending: 3, failed: 1, fiscal: 0 }, "running"],
    [{ taskErrors: 1 }, { pending: 0, failed: 0, fiscal: 0 }, "error"],
    [{}, { pending: 2, failed: 1, fiscal: 0 }, "error"],
    [{}, { pending: 2, failed: 0, fiscal: 0 }, "pending"],
    [{}, { pending: 0, failed: 0, fiscal: 0 }, "synced"],
  ])("look of %j %j: %s", (state, counts, look) => {
    expect(syncLook({ ...idle, ...state }, counts)).toBe(look);
  });
});

// Handlers of the bench page's procedures.
import type { Handlers } from "../server";
import { sleep } from "../server";
import type { benchGroup } from "../../../src/contract/testing/fixtureContract";

export const benchHandlers: Handlers<{ bench: (typeof benchGroup)["procs"] }> = {
  bench: {
    echoSlowly: async (input, ctx) => {
      if (input.delayMs) {
        await sleep(input.delayMs, ctx.signal);
      }
      return { text: input.text, at: ctx.clock.now() };
    },
  },
};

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
      // A renewed token as the sign-in service sends one, for pages to read the exposed header.
      ctx.setHeader("set-auth-token", `renewed-${input.text}`);
      return { text: input.text, at: ctx.clock.now() };
    },
  },
};

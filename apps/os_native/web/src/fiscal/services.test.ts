import { afterEach, describe, expect, it } from "vitest";

import { runDesktopHooks } from "../app/desktopHooks";
import { NativeSdcTransport } from "../bridge/commands";
import { installFiscalization } from "./services";
import { registerSdcTransport, sdcTransport } from "./route";

describe("the page's fiscalization start-up", () => {
  afterEach(() => registerSdcTransport(null));

  it("registers the native SDC transport only when the desktop program's start-up runs", () => {
    installFiscalization();
    expect(sdcTransport()).toBeNull();
    const ran = runDesktopHooks(() => undefined);
    expect(ran).toContain("sdcTransport");
    expect(sdcTransport()).toBeInstanceOf(NativeSdcTransport);
  });
});

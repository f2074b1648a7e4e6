// Browser tests with a fake E-SDC: a fresh device per test on a loopback port of its own, which the
// fake desktop program's SDC proxy reaches once the page has configured its address.
import { test as base } from "../fixtures";
import { origins } from "../origins";
import { TORVIK_ORIGIN } from "../double/server";
import { createFakeEsdc, type FakeEsdc } from "./fakeEsdc";

export interface EsdcFixture {
  device: FakeEsdc;
  origin: string;
}

export const test = base.extend<{ esdc: EsdcFixture }>({
  esdc: async ({}, use) => {
    const device = createFakeEsdc({ allowedOrigins: [origins.page, TORVIK_ORIGIN] });
    const origin = await device.listen();
    await use({ device, origin });
    await device.close();
  },
});

export { expect } from "../fixtures";

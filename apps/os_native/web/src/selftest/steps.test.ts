import { afterEach, describe, expect, it } from "vitest";

import { CARD_STATUS_EVENT } from "../bridge";
import { FakeHost, uninstallHost } from "../bridge/testing/fakeHost";
import { resultLine, runSteps } from "./runner";
import { CARD_WAIT_TEXT, CONFIG_COMMAND, OFFLINE_SALE, PING_VALUE, SECRET_KEY, selfTestSteps, type SelfTestState } from "./steps";

afterEach(uninstallHost);

const LPFR = "plugin:taxcore-lpfr|";
const SALE = { invoiceNumber: "TVKSIM01-TVKSIM01-1", signature: "c2ln", totalAmount: 100, journal: "j", sdcDateTime: "t", verificationQRCode: "" };

// A desktop host whose every answer is what the self-test expects; the card leaves and returns once
// the page says it waits.
function goodHost(): FakeHost {
  const secrets = new Map<string, string>();
  let lan = false;
  let selected: string | null = null;
  const host = new FakeHost()
    .on("plugin:event|listen", () => 7)
    .on("plugin:event|unlisten", () => null)
    .on(CONFIG_COMMAND, () => ({ pin: "4321", printerName: "Torvik-SelfTest", printPayload: "RAW\r\n" }))
    .on(`${LPFR}connect`, () => ({ cardInserted: true }))
    .on(`${LPFR}get_reader_status`, () => ({ readersFound: true, readerNames: ["Virtual PCD 00 00"] }))
    .on(`${LPFR}get_selected_reader`, () => selected)
    .on(`${LPFR}set_selected_reader`, (a) => { selected = a.readerName as string; return null; })
    .on(`${LPFR}get_lan_access`, () => ({ enabled: lan }))
    .on(`${LPFR}set_lan_access`, (a) => { lan = a.enabled as boolean; return { enabled: lan }; })
    .on(`${LPFR}fiscalize_offline_sale`, () => ({ ...SALE }))
    .on("secure_storage_get", (a) => secrets.get(a.key as string) ?? null)
    .on("secure_storage_set", (a) => { secrets.set(a.key as string, a.value as string); return null; })
    .on("secure_storage_remove", (a) => { secrets.delete(a.key as string); return null; })
    .on("print_tspl", () => ({ ok: true }))
    .on(`${LPFR}ping`, (a) => (a.payload as { value: string }))
    .install();
  return host;
}

function cardEvent(host: FakeHost, cardPresent: boolean): void {
  const listen = host.calls.find((c) => c.command === "plugin:event|listen");
  host.callbacks.get(listen?.args.handler as number)?.({ event: CARD_STATUS_EVENT, id: 7, payload: { cardPresent, readerPresent: true, readerName: "r", reconnected: false } });
}

async function run(host: FakeHost, cardWaitMs = 2_000): Promise<{ lines: string[]; notes: string[] }> {
  const state: SelfTestState = { cardEvents: [] };
  const notes: string[] = [];
  const note = (text: string) => {
    notes.push(text);
    if (text === CARD_WAIT_TEXT) {
      cardEvent(host, false);
      cardEvent(host, true);
    }
  };
  const results = await runSteps(
    selfTestSteps(state, { note, cardWaitMs, requestId: () => "offline-fixed", secretValue: () => "s3cret" }),
    () => undefined,
  );
  return { lines: results.map(resultLine), notes };
}

describe("the self-test steps", () => {
  it("call the bridge in order with the test's PIN, replay the offline sale and pass", async () => {
    const host = goodHost();
    const { lines, notes } = await run(host);
    expect(lines).toEqual([
      "PASS card-status-listen listening",
      "PASS config printer Torvik-SelfTest",
      "PASS connect cardInserted true",
      "PASS reader-status readers Virtual PCD 00 00",
      "PASS selected-reader was null, now Virtual PCD 00 00",
      "PASS lan-access was false, on then off",
      "PASS offline-sale TVKSIM01-TVKSIM01-1 total 100, replay same invoice, identical",
      "PASS secure-storage set, get, remove in the keyring",
      "PASS print raw job to Torvik-SelfTest",
      "PASS card-status events false/true true/true",
      `PASS ping ${PING_VALUE}`,
    ]);
    expect(notes).toEqual([
      CARD_WAIT_TEXT,
      "card-status event cardPresent=false readerPresent=true",
      "card-status event cardPresent=true readerPresent=true",
    ]);
    expect(host.names().filter((n) => !n.startsWith("secure_storage"))).toEqual([
      "plugin:event|listen",
      CONFIG_COMMAND,
      `${LPFR}connect`,
      `${LPFR}get_reader_status`,
      `${LPFR}get_selected_reader`,
      `${LPFR}set_selected_reader`,
      `${LPFR}get_selected_reader`,
      `${LPFR}get_lan_access`,
      `${LPFR}set_lan_access`,
      `${LPFR}get_lan_access`,
      `${LPFR}set_lan_access`,
      `${LPFR}get_lan_access`,
      `${LPFR}fiscalize_offline_sale`,
      `${LPFR}fiscalize_offline_sale`,
      "print_tspl",
      `${LPFR}ping`,
    ]);
    const args = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);
    expect(args(`${LPFR}connect`)).toEqual([{ pin: "4321" }]);
    expect(args(`${LPFR}fiscalize_offline_sale`)).toEqual([
      { invoiceData: OFFLINE_SALE, requestId: "offline-fixed" },
      { invoiceData: OFFLINE_SALE, requestId: "offline-fixed" },
    ]);
    expect(args("print_tspl")).toEqual([{ req: { targetMode: "systemQueue", printerName: "Torvik-SelfTest", payload: "RAW\r\n" } }]);
    expect(args("secure_storage_set")).toEqual([{ key: SECRET_KEY, value: "s3cret" }]);
  });

  it("a replay that answers differently, a refused print and a silent card each fail their own step", async () => {
    let n = 0;
    const host = goodHost()
      .on(`${LPFR}fiscalize_offline_sale`, () => ({ ...SALE, invoiceNumber: `TVKSIM01-TVKSIM01-${++n}` }))
      .on("print_tspl", () => ({ ok: false, code: "WRITE_FAIL", message: "queue stopped" }));
    const state: SelfTestState = { cardEvents: [] };
    const results = await runSteps(selfTestSteps(state, { note: () => undefined, cardWaitMs: 100 }), () => undefined);
    const failed = results.filter((r) => !r.passed).map(resultLine);
    expect(failed).toEqual([
      "FAIL offline-sale the replay answered another invoice: invoiceNumber",
      "FAIL print WRITE_FAIL queue stopped",
      "FAIL card-status no removal and return among the events: none",
    ]);
    expect(host.names()).toContain(`${LPFR}ping`);
  });

  it("a replay of the same invoice whose answer differs elsewhere, if only in member order, fails", async () => {
    let n = 0;
    const host = goodHost().on(`${LPFR}fiscalize_offline_sale`, () => {
      const taxItems =
        ++n === 1
          ? [{ categoryName: "VAT", amount: 16.6667, rate: 20, label: "A", categoryType: 0 }]
          : [{ amount: 16.6667, categoryName: "VAT", categoryType: 0, label: "A", rate: 20 }];
      return { ...SALE, taxItems };
    });
    const state: SelfTestState = { cardEvents: [] };
    const results = await runSteps(selfTestSteps(state, { note: () => undefined, cardWaitMs: 100 }), () => undefined);
    expect(results.map(resultLine).filter((l) => l.includes(" offline-sale"))).toEqual([
      "FAIL offline-sale the replay's answer differs in taxItems",
    ]);
  });

  it("without a configuration the PIN-dependent steps fail and nothing is sent to connect", async () => {
    const host = goodHost().refuse(CONFIG_COMMAND, "Command selftest_config not found");
    const { lines } = await run(host, 50);
    expect(lines[1]).toBe("FAIL config Command selftest_config not found");
    expect(lines[2]).toBe("FAIL connect no configuration");
    expect(host.names()).not.toContain(`${LPFR}connect`);
  });
});

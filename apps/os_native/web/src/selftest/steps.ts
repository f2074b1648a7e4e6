// The self-test's steps over the real bridge modules: the fiscal processor's commands, the
// application's own commands and the card-status event, in the order the end-to-end test expects.
import {
  invoke,
  lpfr,
  offlineRequestId,
  onCardStatus,
  SecureTokenStorage,
  shell,
  type CardStatusEvent,
  type OfflineInvoiceResult,
  type Unsubscribe,
} from "../bridge";
import { check, type Step } from "./runner";

// What the test hands the page. Test builds only: the release program has no such command.
export const CONFIG_COMMAND = "selftest_config";

export interface SelfTestConfig {
  pin: string;
  printerName: string;
  printPayload: string;
}

export function readConfig(raw: unknown): SelfTestConfig {
  const o = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const text = (key: string): string => {
    const v = o[key];
    check(typeof v === "string" && v !== "", `the configuration has no text "${key}"`);
    return v;
  };
  return { pin: text("pin"), printerName: text("printerName"), printPayload: text("printPayload") };
}

// One bread of 100 under label A, paid in cash: the offline sale of the self-test.
export const OFFLINE_SALE = {
  invoiceType: "Normal",
  transactionType: "Sale",
  cashier: "Self-test",
  payment: [{ amount: 100, paymentType: "Cash" }],
  items: [{ name: "Hleb", quantity: 1, unitPrice: 100, labels: ["A"], totalAmount: 100 }],
} as const;

// What identifies the signed invoice in an answer of the local POS API's form.
const SIGNED_KEYS = ["invoiceNumber", "signature", "sdcDateTime", "totalAmount", "totalCounter", "journal"] as const;

export const SECRET_KEY = "torvik.selftest.secret";
export const PING_VALUE = "selftest-ping";
// Logged by the card-status step when it starts waiting: the test then takes the card out and back.
export const CARD_WAIT_TEXT = "card-status: waiting for the card to leave and return";

// Each event as a progress line: the test puts the card back only once its removal was heard.
export function cardEventText(e: CardStatusEvent): string {
  return `card-status event cardPresent=${e.cardPresent} readerPresent=${e.readerPresent}`;
}

export interface StepOptions {
  // Writes a progress line (not a result) for the test to follow.
  note: (text: string) => void;
  requestId?: () => string;
  secretValue?: () => string;
  cardWaitMs?: number;
}

export interface SelfTestState {
  config?: SelfTestConfig;
  cardEvents: CardStatusEvent[];
  stopListening?: Unsubscribe;
  readerName?: string | undefined;
}

function eventsChanged(events: readonly CardStatusEvent[], notifyAt: number): boolean {
  const after = events.slice(notifyAt);
  const left = after.findIndex((e) => !e.cardPresent);
  return left >= 0 && after.slice(left + 1).some((e) => e.cardPresent);
}

async function until(condition: () => boolean, limitMs: number): Promise<boolean> {
  const end = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() >= end) {
      return false;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

export function selfTestSteps(state: SelfTestState, options: StepOptions): Step[] {
  const config = (): SelfTestConfig => {
    check(state.config !== undefined, "no configuration");
    return state.config;
  };
  const cardWaitMs = options.cardWaitMs ?? 45_000;
  return [
    {
      name: "card-status-listen",
      run: async () => {
        state.stopListening = await onCardStatus((e) => {
          state.cardEvents.push(e);
          options.note(cardEventText(e));
        });
        return "listening";
      },
    },
    {
      name: "config",
      run: async () => {
        state.config = readConfig(await invoke<unknown>(CONFIG_COMMAND));
        return `printer ${state.config.printerName}`;
      },
    },
    {
      name: "connect",
      run: async () => {
        const result = await lpfr.connect(config().pin);
        check(result.cardInserted === true, `cardInserted ${String(result.cardInserted)}`);
        return "cardInserted true";
      },
    },
    {
      name: "reader-status",
      run: async () => {
        const status = await lpfr.getReaderStatus();
        check(status.readerNames.length > 0, "no reader listed");
        state.readerName = status.readerNames[0];
        return `readers ${status.readerNames.join(", ")}`;
      },
    },
    {
      name: "selected-reader",
      run: async () => {
        const name = state.readerName;
        check(name !== undefined, "no reader to select");
        const before = await lpfr.getSelectedReader();
        check(await lpfr.setSelectedReader(name), "set_selected_reader failed");
        const after = await lpfr.getSelectedReader();
        check(after === name, `selected ${String(after)} after choosing ${name}`);
        return `was ${String(before)}, now ${after}`;
      },
    },
    {
      name: "lan-access",
      run: async () => {
        const before = await lpfr.getLanAccess();
        check(before !== null, "get_lan_access failed");
        const on = await lpfr.setLanAccess(true);
        const readOn = await lpfr.getLanAccess();
        check(on.enabled && readOn?.enabled === true, "network access did not switch on");
        const off = await lpfr.setLanAccess(false);
        const readOff = await lpfr.getLanAccess();
        check(!off.enabled && readOff?.enabled === false, "network access did not switch off");
        return `was ${String(before.enabled)}, on then off`;
      },
    },
    {
      name: "offline-sale",
      run: async () => {
        const requestId = (options.requestId ?? offlineRequestId)();
        const first: OfflineInvoiceResult = await lpfr.fiscalizeOfflineSale(OFFLINE_SALE, requestId);
        check(typeof first.invoiceNumber === "string" && first.invoiceNumber !== "", "no invoice number");
        check(typeof first.signature === "string" && first.signature !== "", "no signature");
        const replay = await lpfr.fiscalizeOfflineSale(OFFLINE_SALE, requestId);
        // The same signature: the replay answers the invoice signed the first time, not a new one.
        const differing = SIGNED_KEYS.filter((k) => JSON.stringify(replay[k]) !== JSON.stringify(first[k]));
        check(differing.length === 0, `the replay answered another invoice: ${differing.join(", ")}`);
        // And the same answer to the letter, members in the same order: a POS client may compare it.
        const others = Object.keys({ ...first, ...replay }).filter(
          (k) => JSON.stringify(replay[k]) !== JSON.stringify(first[k]),
        );
        check(others.length === 0, `the replay's answer differs in ${others.join(", ")}`);
        return `${first.invoiceNumber} total ${first.totalAmount}, replay same invoice, identical`;
      },
    },
    {
      name: "secure-storage",
      run: async () => {
        const storage = new SecureTokenStorage();
        const value = (options.secretValue ?? (() => crypto.randomUUID()))();
        const probe = await storage.probe();
        check(probe.secure, "the credential store did not answer the probe");
        await storage.set(SECRET_KEY, value);
        const read = await storage.get(SECRET_KEY);
        check(read === value, "get did not answer what set stored");
        await storage.remove(SECRET_KEY);
        const gone = await storage.get(SECRET_KEY);
        check(gone === null, "the value is still there after remove");
        check(storage.status === "available", `storage ${storage.status}`);
        return "set, get, remove in the keyring";
      },
    },
    {
      name: "print",
      run: async () => {
        const c = config();
        const result = await shell.printTspl({
          targetMode: "systemQueue",
          printerName: c.printerName,
          payload: c.printPayload,
        });
        check(result.ok, `${result.code ?? ""} ${result.message ?? ""}`);
        return `raw job to ${c.printerName}`;
      },
    },
    {
      name: "card-status",
      timeoutMs: cardWaitMs + 5_000,
      run: async () => {
        const notifyAt = state.cardEvents.length;
        options.note(CARD_WAIT_TEXT);
        const seen = await until(() => eventsChanged(state.cardEvents, notifyAt), cardWaitMs);
        const shown = state.cardEvents.map((e) => `${e.cardPresent}/${e.readerPresent}`).join(" ");
        check(seen, `no removal and return among the events: ${shown || "none"}`);
        return `events ${shown}`;
      },
    },
    {
      name: "ping",
      run: async () => {
        const answer = await lpfr.ping(PING_VALUE);
        check(answer.value === PING_VALUE, `answered ${JSON.stringify(answer)}`);
        return PING_VALUE;
      },
    },
  ];
}

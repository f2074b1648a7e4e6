// A fake of this machine's fiscal processor behind the fake desktop program: connect with the PIN
// and its tries, the tax rates, and fiscalize_offline_sale signing once per requestId (a repeat
// answers the first answer, as the real processor replays it), with failures a test scripts.
import type { FakeDesktop } from "./fakeDesktop";

const LPFR = "plugin:taxcore-lpfr|";

export interface FakeProcessor {
  pin: string;
  triesLeft: number;
  cardInserted: boolean;
  // The next signing fails with this text (once).
  failNextSigning: string | null;
  // Every signing asked, by requestId, and the answers kept.
  readonly asked: string[];
  readonly signed: Map<string, Record<string, unknown>>;
}

// 20 % Ђ, 10 % Е, 0 % Г (Cyrillic letters, as the device writes them).
const TAX_RATES = {
  currentTaxRates: {
    groupId: 6,
    validFrom: "2024-01-01T00:00:00.000+01:00",
    taxCategories: [
      { name: "ECAL", categoryType: 0, orderId: 1, taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }, { label: "\u0413", rate: 0 }] },
    ],
  },
};

export function installFakeProcessor(desktop: FakeDesktop, uid = "TORVIK01"): FakeProcessor {
  const state: FakeProcessor = { pin: "1234", triesLeft: 3, cardInserted: true, failNextSigning: null, asked: [], signed: new Map() };
  desktop.on(`${LPFR}connect`, (args) => {
    if (args.pin !== state.pin) {
      state.triesLeft = Math.max(0, state.triesLeft - 1);
      throw new Error("PIN verification failed");
    }
    return { cardInserted: state.cardInserted };
  });
  desktop.on(`${LPFR}get_pin_tries_left`, () => state.triesLeft);
  desktop.on(`${LPFR}get_tax_rates`, () => structuredClone(TAX_RATES));
  desktop.on(`${LPFR}fiscalize_offline_sale`, (args) => {
    const requestId = String(args.requestId ?? "");
    state.asked.push(requestId);
    const kept = state.signed.get(requestId);
    if (kept) {
      return structuredClone(kept);
    }
    if (state.failNextSigning !== null) {
      const text = state.failNextSigning;
      state.failNextSigning = null;
      throw new Error(text);
    }
    const data = (args.invoiceData ?? {}) as { items?: { totalAmount?: number }[] };
    const number = `${uid}-${uid}-${state.signed.size + 1}`;
    const answer = {
      invoiceNumber: number,
      journal: ["============ ФИСКАЛНИ РАЧУН ============", `ПФР број рачуна: ${number}`, "======== КРАЈ ФИСКАЛНОГ РАЧУНА ========="].join("\r\n"),
      verificationQRCode: "R0lGODlhAQABAAAAACwAAAAAAQABAAA=",
      sdcDateTime: new Date().toISOString(),
      totalAmount: (data.items ?? []).reduce((s, i) => s + (i.totalAmount ?? 0), 0),
      requestedBy: uid,
      signedBy: uid,
    };
    state.signed.set(requestId, answer);
    return structuredClone(answer);
  });
  return state;
}

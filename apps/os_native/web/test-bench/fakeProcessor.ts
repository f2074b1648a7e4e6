// A fake of this machine's fiscal processor behind the fake desktop program: connect with the PIN
// and its tries, the tax rates, and fiscalize_offline_sale signing once per requestId (a repeat
// answers the first answer, as the real processor replays it), the reader choice, network access,
// the store's and the secure element's figures and the audit work, with failures a test scripts.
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
  readers: string[];
  // null: the reader is chosen automatically.
  selectedReader: string | null;
  lanEnabled: boolean;
  // The machine's LAN address, when one is known.
  lanAddress: string | null;
  // Ten-thousandths of the currency unit, as the secure element counts.
  amount: { saleRefundTotal: number; limitAmount: number };
  dbStats: { total_invoices: number; pending_invoices: number; total_audit_packages: number; pending_audit_packages: number; failed_audit_packages: number };
  // Commands that fail with this text until it is cleared, by command name.
  readonly failing: Map<string, string>;
  // A local audit waits for this before it answers, so a test can see its notice.
  localAuditGate: Promise<void> | null;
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
  const state: FakeProcessor = {
    pin: "1234",
    triesLeft: 3,
    cardInserted: true,
    failNextSigning: null,
    asked: [],
    signed: new Map(),
    readers: ["Virtual PCD 00 00", "Virtual PCD 00 01"],
    selectedReader: null,
    lanEnabled: false,
    lanAddress: "http://192.168.1.20:8989",
    amount: { saleRefundTotal: 7_500_000, limitAmount: 10_000_000 },
    dbStats: { total_invoices: 42, pending_invoices: 0, total_audit_packages: 40, pending_audit_packages: 2, failed_audit_packages: 0 },
    failing: new Map(),
    localAuditGate: null,
  };
  const command = (name: string, run: (args: Record<string, unknown>) => unknown) =>
    desktop.on(`${LPFR}${name}`, async (args) => {
      const failure = state.failing.get(name);
      if (failure !== undefined) {
        throw new Error(failure);
      }
      return run(args);
    });
  const lanStatus = () => ({ enabled: state.lanEnabled, port: 8989, ...(state.lanEnabled && state.lanAddress ? { esirUrl: state.lanAddress } : {}) });
  command("get_reader_status", () => ({ readersFound: state.readers.length > 0, readerNames: [...state.readers] }));
  command("get_selected_reader", () => state.selectedReader);
  command("set_selected_reader", (args) => {
    state.selectedReader = typeof args.readerName === "string" ? args.readerName : null;
    return null;
  });
  command("get_lan_access", lanStatus);
  command("set_lan_access", (args) => {
    state.lanEnabled = args.enabled === true;
    return lanStatus();
  });
  command("get_amount_status", () => {
    if (!state.cardInserted) {
      throw new Error("Smartcard error: no card in the reader");
    }
    return { ...state.amount };
  });
  command("get_db_stats", () => ({ ...state.dbStats }));
  command("submit_pending_audit_packages", () => {
    const sent = state.dbStats.pending_audit_packages;
    state.dbStats = { ...state.dbStats, pending_audit_packages: 0 };
    return sent;
  });
  command("execute_suf_poa_cycle", () => ({ success: true, message: "Audit cycle completed", auditResponse: null, poaExecution: null }));
  command("run_local_audit", async (args) => {
    await state.localAuditGate;
    const packagesCopied = state.dbStats.pending_audit_packages;
    return {
      success: true,
      message: "Local audit written",
      targetDir: `${String(args.mediaPath)}/${uid}`,
      packagesCopied,
      arpFile: null,
      commandsExecuted: 1,
      poaApplied: false,
      resultsFile: null,
    };
  });
  command("export_error_report", (args) => ({
    success: true,
    path: `${String(args.mediaPath)}/torvik-error-report.txt`,
    entryCount: 0,
    coversFrom: null,
    coversTo: null,
    message: "Error report saved with 0 entries",
  }));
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

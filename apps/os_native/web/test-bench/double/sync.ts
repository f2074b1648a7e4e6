// The back end's row-set endpoint as the double serves it: GET {api}/sync/{shape}?…&_v=2 answers
// {rows: [...]}, the signed-in organisation's whole row set of the shape from its store (the
// collection of the shape's name). "displayId" narrows the check-in shapes to one display.
import type { Hono } from "hono";

import type { Seed, SeedUser } from "./seeds";
import type { Row, Store } from "./state";
import { seedPartnerInvoices } from "./handlers/partners";

export const SYNC_SHAPES = [
  "products",
  "partners",
  "invoices",
  "fiscal-invoices",
  "invoice-items",
  "events",
  "event-locations",
  "event-sections",
  "event-seats",
  "event-displays",
  "checkin-tickets",
  "checkin-seats",
  "ticket-statuses",
] as const;

const BY_DISPLAY = new Set<string>(["checkin-tickets", "checkin-seats"]);

export interface SyncHost {
  apiPath: string;
  userOf(token: string | undefined): SeedUser | undefined;
  storeOf(organisationId: string): Store;
  // The call log's record: proc "sync/" + shape.
  record(proc: string, path: string, headers: Record<string, string>): void;
}

export function serveSync(app: Hono, host: SyncHost): void {
  app.get(`${host.apiPath}/sync/:shape`, (c) => {
    const shape = c.req.param("shape");
    const url = new URL(c.req.url);
    const headers = Object.fromEntries(Object.entries(c.req.header()).map(([k, v]) => [k.toLowerCase(), v]));
    host.record(`sync/${shape}`, url.pathname + url.search, headers);
    if (!(SYNC_SHAPES as readonly string[]).includes(shape)) {
      return c.json({ message: `Unknown shape ${shape}`, code: "NOT_FOUND" }, 404);
    }
    if (url.searchParams.get("_v") !== "2") {
      return c.json({ message: "Unsupported sync protocol version", code: "BAD_REQUEST" }, 400);
    }
    const user = host.userOf(/^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1]);
    if (!user) {
      return c.json({ message: "Unauthorized", code: "UNAUTHORIZED" }, 401);
    }
    if (user.organisationId === null) {
      return c.json({ rows: [] });
    }
    let rows: Row[] = [...host.storeOf(user.organisationId).collection(shape).values()];
    const displayId = url.searchParams.get("displayId");
    if (BY_DISPLAY.has(shape) && displayId !== null) {
      rows = rows.filter((r) => String(r.display_id) === displayId);
    }
    return c.json({ rows });
  });
}

// The row sets of the test and demo seeds: a few products, partners and one fiscalized sale.
export function seedSyncRows(organisationId: string, store: Store): void {
  const put = (shape: string, row: Row) => store.collection(shape).set(row.id, row);
  const at = "2026-03-05 14:07:09+01";
  for (const [id, code, name, gtin, tax] of [
    ["prod-1", 1, "Kafa espreso", "8600000000011", "20%"],
    ["prod-2", 2, "Hleb beli", "8600000000028", "reduced"],
    ["prod-3", 3, "Voda 0,5 l", "", "20%"],
  ] as const) {
    put("products", { id, type: "product", name, price: "150.00", sef_tax: "S20", fiscal_tax: tax, code, gtin, unit: "kom", created_at: at, updated_at: at });
  }
  for (const [id, name, tin, roles] of [
    ["partner-1", "Alfa d.o.o.", "101234569", ["customer"]],
    ["partner-2", "Beta Trade", "105550123", ["customer", "supplier"]],
  ] as const) {
    put("partners", { id, organization_id: organisationId, roles: [...roles], name, company_id: `2${tin.slice(1, 8)}`, tin, address: "Beograd", email: null, phone: null, created_at: at, updated_at: at });
  }
  if (organisationId === "org-catalog") {
    seedPartnerInvoices(store);
  }
  put("invoices", { id: "inv-1", direction: "sales", issued_at: at, state: "final", type: "invoice", transaction_type: 0, amount: "300.00", user_id: "user-owner", invoice_type: 0, buyer_tin: null, created_at: at, updated_at: at });
  put("fiscal-invoices", { id: "fi-1", invoice_id: "inv-1", sdc_operation_type: null, status: "fiscalized", transaction_type: 0, invoice_type: 0, invoice_number: "AB12CD34-AB12CD34-1", sdc_date_time: at, sdc_type: "e-sdc", payments: [{ amount: 300, paymentType: 1 }], created_at: at, updated_at: at });
  put("invoice-items", { id: "item-1", invoice_id: "inv-1", line_kind: "product", gtin: "8600000000011", item_name: "Kafa espreso", quantity: 2, unit_price: 150, total_amount: 300, tax: "20%", unit: "kom" });
}

export function withSyncRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      seedSyncRows(organisationId, store);
    },
  };
}

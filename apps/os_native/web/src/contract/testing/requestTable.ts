// The request table of the client's tests: each input, the request it must become, and the input as
// the service reads it back (the double's echo round trip runs the same rows).
const issued = new Date("2025-01-31T10:00:00Z");

export interface RequestCase {
  name: string;
  id: string;
  input: unknown;
  method: string;
  // Under the base URL.
  path: string;
  body?: string;
  // What an echo handler of the double answers.
  seen: unknown;
}

const filters = [
  { column: "state", operator: "in", value: ["draft", "final"], dataType: "enum" },
  { column: "total", operator: "gt", value: 100, dataType: "number" },
];

export const requestCases: readonly RequestCase[] = [
  { name: "a path parameter with a slash and a blank is one segment", id: "pos.getInvoice", input: { id: "a/b c" }, method: "GET", path: "/pos/invoices/a%2Fb%20c", seen: { id: "a/b c" } },
  {
    name: "two path parameters leave the body with the rest",
    id: "subscriptions.toggleOrganizationFeature",
    input: { organizationId: "org 1", featureId: "f/2", enabled: false },
    method: "POST",
    path: "/subscriptions/organization/org%201/feature/f%2F2/toggle",
    body: '{"enabled":false}',
    seen: { organizationId: "org 1", featureId: "f/2", enabled: false },
  },
  { name: "a write whose only field was a parameter has no body", id: "pos.duplicateInvoice", input: { id: "inv-1" }, method: "POST", path: "/pos/invoices/inv-1/duplicate", seen: { id: "inv-1" } },
  { name: "an empty GET input has no query string; the path's '/' is dropped", id: "engagements.list", input: {}, method: "GET", path: "/engagements", seen: {} },
  {
    name: "query text read back as booleans and numbers where the schema says so",
    id: "engagements.list",
    input: { includeArchived: true, limit: 20, search: "10" },
    method: "GET",
    path: "/engagements?includeArchived=true&limit=20&search=10",
    seen: { includeArchived: true, limit: 20, search: "10" },
  },
  { name: "an absent GET input has no query string", id: "pos.listInvoices", input: undefined, method: "GET", path: "/pos/invoices", seen: undefined },
  {
    name: "a GET input in bracket notation, without null leaves",
    id: "pos.listInvoices",
    input: { page: 2, search: null, states: ["draft", "final"], filters, issuedFrom: issued },
    method: "GET",
    path:
      "/pos/invoices?page=2&states%5B0%5D=draft&states%5B1%5D=final" +
      "&filters%5B0%5D%5Bcolumn%5D=state&filters%5B0%5D%5Boperator%5D=in&filters%5B0%5D%5Bvalue%5D%5B0%5D=draft" +
      "&filters%5B0%5D%5Bvalue%5D%5B1%5D=final&filters%5B0%5D%5BdataType%5D=enum" +
      "&filters%5B1%5D%5Bcolumn%5D=total&filters%5B1%5D%5Boperator%5D=gt&filters%5B1%5D%5Bvalue%5D=100" +
      "&filters%5B1%5D%5BdataType%5D=number&issuedFrom=2025-01-31T10%3A00%3A00.000Z",
    seen: { page: 2, states: ["draft", "final"], filters, issuedFrom: "2025-01-31T10:00:00.000Z" },
  },
  {
    name: "serialised body values: NaN, Dates, a hole, a Set and a Map",
    id: "pos.updateInvoiceNote",
    // eslint-disable-next-line no-sparse-arrays
    input: { id: "i1", note: "paid", amount: Number.NaN, remindAt: issued, lines: [1, , 3], tags: new Set(["a"]), pairs: new Map([["k", 1]]), gone: undefined },
    method: "PUT",
    path: "/pos/invoices/i1/note",
    body: '{"note":"paid","amount":null,"remindAt":"2025-01-31T10:00:00.000Z","lines":[1,null,3],"tags":["a"],"pairs":[["k",1]]}',
    seen: { id: "i1", note: "paid", amount: null, remindAt: "2025-01-31T10:00:00.000Z", lines: [1, null, 3], tags: ["a"], pairs: [["k", 1]] },
  },
  {
    name: "an invalid Date is null",
    id: "pos.updateInvoiceNote",
    input: { id: "i1", note: null, remindAt: new Date("x") },
    method: "PUT",
    path: "/pos/invoices/i1/note",
    body: '{"note":null,"remindAt":null}',
    seen: { id: "i1", note: null, remindAt: null },
  },
  {
    name: "the service trims what it says it trims",
    id: "settings.createBankAccount",
    input: { accountNumber: " 160-0000000001-11 ", label: null, isDefault: true },
    method: "POST",
    path: "/settings/bank-accounts",
    body: '{"accountNumber":" 160-0000000001-11 ","label":null,"isDefault":true}',
    seen: { accountNumber: "160-0000000001-11", label: null, isDefault: true },
  },
  { name: "DELETE keeps a body", id: "engagements.remove", input: { id: "e 1", reason: "duplicate" }, method: "DELETE", path: "/engagements/e%201", body: '{"reason":"duplicate"}', seen: { id: "e 1", reason: "duplicate" } },
];

// The double's fixtures. "test" serves the tests, "demo" the run command; each screen's work adds the
// records its handlers read, in setup().
import type { Store } from "./state";
import { seedEngagementRows } from "./handlers/engagements";
import { withEventRows } from "./handlers/events";
import { withDemoTill, withFiscalRows } from "./handlers/fiscal";
import { MANAGER_ORGANISATION, MANAGER_PLAIN_ORGANISATION, withManagerRows } from "./handlers/manager";
import { withSyncRows } from "./sync";
import { withInvoiceList } from "./handlers/invoiceList";
import { withInvoiceDetail } from "./handlers/invoiceDetail";
import { withReports } from "./handlers/reports";
import { seedTicketRows, TICKETS_ORGANISATION } from "./handlers/tickets";
import { BOX_OFFICE_ORGANISATION, syncCheckInRows } from "./handlers/boxOffice";

export type Role = "owner" | "admin" | "member";

export interface SeedUser {
  id: string;
  name: string;
  email: string;
  // The bearer token the double accepts for this user.
  token: string;
  role: Role;
  // The active organisation the user starts with; null for an account of no company.
  organisationId: string | null;
  // Further organisations the user is a member of.
  memberOf?: readonly { organisationId: string; role: Role }[];
}

export interface SeedInvitation {
  id: string;
  organisationId: string;
  email: string;
  role: Role;
}

export interface SeedOrganisation {
  id: string;
  name: string;
  // Tax identification number (PIB), nine digits.
  pib: string;
  features: readonly string[];
}

export interface Seed {
  name: string;
  organisations: readonly SeedOrganisation[];
  users: readonly SeedUser[];
  invitations?: readonly SeedInvitation[];
  // The sign-in the run command prints (demo only).
  signIn?: { email: string; password: string };
  // Records put into each organisation's store when the seed is loaded.
  setup?: (organisationId: string, store: Store) => void;
}

const FEATURES = ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] as const;

const organisation: SeedOrganisation = { id: "org-test", name: "Test d.o.o.", pib: "101234569", features: FEATURES };

const users: SeedUser[] = [
  { id: "user-owner", name: "Olivera Vlasnik", email: "owner@test.torvik.local", token: "test-owner-token", role: "owner", organisationId: organisation.id },
  { id: "user-admin", name: "Aleksa Admin", email: "admin@test.torvik.local", token: "test-admin-token", role: "admin", organisationId: organisation.id },
  { id: "user-member", name: "Milan Član", email: "member@test.torvik.local", token: "test-member-token", role: "member", organisationId: organisation.id },
];

// The password of every user of a seed without its own sign-in.
export const TEST_PASSWORD = "torvik-test";

// An organisation whose plan has ticketing only.
const eventsOrganisation: SeedOrganisation = { id: "org-events", name: "Dvorana Srbija d.o.o.", pib: "109876543", features: ["platform", "events"] };

// The fiscalization page's tests change its device settings without touching the test organisation's.
const fiscalOrganisation: SeedOrganisation = { id: "org-fiscal", name: "Kasa Fiskal d.o.o.", pib: "105555508", features: FEATURES };

// The products and partners tests keep their own catalogue, partners and device status.
const catalogOrganisation: SeedOrganisation = { id: "org-catalog", name: "Katalog d.o.o.", pib: "104444440", features: FEATURES };

// The plain and e-invoicing forms' tests keep their own partners and invoices.
const sefOrganisation: SeedOrganisation = { id: "org-sef", name: "Faktura SEF d.o.o.", pib: "107777733", features: FEATURES };

// The invoice form's tests point their own device at their own fake E-SDC and keep their own drafts.
const receiptOrganisation: SeedOrganisation = { id: "org-receipt", name: "Račun Kasa d.o.o.", pib: "107777717", features: FEATURES };

// The tests of saved receipts reopened in the form keep their own drafts, categories and device.
const editOrganisation: SeedOrganisation = { id: "org-edit", name: "Izmena Kasa d.o.o.", pib: "107777721", features: FEATURES };

// The advance orders' tests keep their orders, documents and device apart.
const advanceOrganisation: SeedOrganisation = { id: "org-advance", name: "Avans Kasa d.o.o.", pib: "107777730", features: FEATURES };

// The integration settings pages' tests (API keys, categories, storage, mail, card payments, the
// assistant) keep their records apart from the other tests' organisation.
const connectOrganisation: SeedOrganisation = { id: "org-connect", name: "Veza Integracije d.o.o.", pib: "106666616", features: FEATURES };

// The engagement and task screens' tests keep their engagements apart from the other tests'.
const workOrganisation: SeedOrganisation = { id: "org-work", name: "Radionica Usluge d.o.o.", pib: "107777712", features: FEATURES };

// The manager area's tests keep the registry, its accounts and requests apart; the second
// organisation has no APR lookups set up.
const managerOrganisation: SeedOrganisation = { id: MANAGER_ORGANISATION, name: "Upravnik Platforme d.o.o.", pib: "107070701", features: FEATURES };
const managerPlainOrganisation: SeedOrganisation = { id: MANAGER_PLAIN_ORGANISATION, name: "Upravnik Bez APR d.o.o.", pib: "107070702", features: FEATURES };

// The tickets list, ticket detail and ticket report tests keep their sold tickets apart.
const ticketsOrganisation: SeedOrganisation = { id: TICKETS_ORGANISATION, name: "Karte Pozorište d.o.o.", pib: "107070727", features: FEATURES };
const ticketSettingsOrganisation: SeedOrganisation = { id: "org-ticketsettings", name: "Scena Podešavanja d.o.o.", pib: "108080838", features: FEATURES };

// The box office and check-in tests sell and admit on their own copy of the venues.
const boxOfficeOrganisation: SeedOrganisation = { id: BOX_OFFICE_ORGANISATION, name: "Blagajna Scena d.o.o.", pib: "107070735", features: FEATURES };

const membersOrganisation: SeedOrganisation = { id: "org-members", name: "Tim Članovi d.o.o.", pib: "109090949", features: FEATURES };

// Users of the shell's and the sign-up pages' tests, each a test's own: one in two organisations, two
// of no company, and invitations to the test organisation.
const testUsers: SeedUser[] = [
  ...users,
  {
    id: "user-multi",
    name: "Marija Dvojić",
    email: "multi@test.torvik.local",
    token: "test-multi-token",
    role: "owner",
    organisationId: organisation.id,
    memberOf: [{ organisationId: eventsOrganisation.id, role: "admin" }],
  },
  { id: "user-shell", name: "Stefan Školjka", email: "shell@test.torvik.local", token: "test-shell-token", role: "owner", organisationId: organisation.id },
  { id: "user-till", name: "Tamara Kasa", email: "till@test.torvik.local", token: "test-till-token", role: "owner", organisationId: organisation.id },
  { id: "user-nocompany", name: "Nikola Bezfirme", email: "nocompany@test.torvik.local", token: "test-nocompany-token", role: "owner", organisationId: null },
  { id: "user-invitee", name: "Ivana Pozvana", email: "invitee@test.torvik.local", token: "test-invitee-token", role: "member", organisationId: null },
  { id: "user-fiscal", name: "Filip Fiskal", email: "fiscal@test.torvik.local", token: "test-fiscal-token", role: "owner", organisationId: fiscalOrganisation.id },
  { id: "user-sef", name: "Sava Fakturić", email: "sef@test.torvik.local", token: "test-sef-token", role: "owner", organisationId: sefOrganisation.id },
  { id: "user-catalog", name: "Katarina Katalog", email: "catalog@test.torvik.local", token: "test-catalog-token", role: "owner", organisationId: catalogOrganisation.id },
  { id: "user-connect", name: "Vesna Veza", email: "connect@test.torvik.local", token: "test-connect-token", role: "owner", organisationId: connectOrganisation.id },
  { id: "user-connect-admin", name: "Ana Administrator", email: "connect-admin@test.torvik.local", token: "test-connect-admin-token", role: "admin", organisationId: connectOrganisation.id },
  { id: "user-receipt", name: "Rada Računić", email: "receipt@test.torvik.local", token: "test-receipt-token", role: "owner", organisationId: receiptOrganisation.id },
  { id: "user-work", name: "Vuk Radnik", email: "work@test.torvik.local", token: "test-work-token", role: "owner", organisationId: workOrganisation.id },
  { id: "user-edit", name: "Edita Izmenić", email: "edit@test.torvik.local", token: "test-edit-token", role: "owner", organisationId: editOrganisation.id },
  { id: "user-advance", name: "Ana Avansić", email: "advance@test.torvik.local", token: "test-advance-token", role: "owner", organisationId: advanceOrganisation.id },

  { id: "user-manager", name: "Marko Upravnik", email: "manager@test.torvik.local", token: "test-manager-token", role: "owner", organisationId: managerOrganisation.id },
  { id: "user-manager-plain", name: "Petar Upravnik", email: "manager-plain@test.torvik.local", token: "test-manager-plain-token", role: "owner", organisationId: managerPlainOrganisation.id },
  // The ticketing screens' tests, in the organisation of ticketing only.
  { id: "user-events", name: "Eva Blagajna", email: "events@test.torvik.local", token: "test-events-token", role: "owner", organisationId: eventsOrganisation.id },
  { id: "user-tickets", name: "Tijana Karta", email: "tickets@test.torvik.local", token: "test-tickets-token", role: "owner", organisationId: ticketsOrganisation.id },
  { id: "user-ticketsettings", name: "Sanja Postavka", email: "ticketsettings@test.torvik.local", token: "test-ticketsettings-token", role: "owner", organisationId: ticketSettingsOrganisation.id },
  { id: "user-boxoffice", name: "Bojana Blagajnik", email: "boxoffice@test.torvik.local", token: "test-boxoffice-token", role: "owner", organisationId: boxOfficeOrganisation.id },
  { id: "user-checkin", name: "Dragan Vratar", email: "checkin@test.torvik.local", token: "test-checkin-token", role: "owner", organisationId: boxOfficeOrganisation.id },
  // The members, roles and security pages' tests, and door mode's on the box office's display.
  { id: "user-members", name: "Marija Timić", email: "members@test.torvik.local", token: "test-members-token", role: "owner", organisationId: membersOrganisation.id },
  { id: "user-members-shift", name: "Šime Smenić", email: "members-shift@test.torvik.local", token: "test-members-shift-token", role: "member", organisationId: membersOrganisation.id },
  { id: "user-members-leaver", name: "Lazar Odlazić", email: "members-leaver@test.torvik.local", token: "test-members-leaver-token", role: "admin", organisationId: membersOrganisation.id },
  { id: "user-members-lock", name: "Zora Zaključić", email: "members-lock@test.torvik.local", token: "test-members-lock-token", role: "admin", organisationId: membersOrganisation.id },
  { id: "user-door", name: "Dejan Vrata", email: "door@test.torvik.local", token: "test-door-token", role: "owner", organisationId: boxOfficeOrganisation.id },
];

export const testSeed: Seed = {
  name: "test",
  organisations: [organisation, eventsOrganisation, fiscalOrganisation, catalogOrganisation, sefOrganisation, connectOrganisation, receiptOrganisation, editOrganisation, advanceOrganisation, workOrganisation, managerOrganisation, managerPlainOrganisation, ticketsOrganisation, ticketSettingsOrganisation, boxOfficeOrganisation, membersOrganisation],
  users: testUsers,
  invitations: [
    { id: "inv-signed-in", organisationId: organisation.id, email: "invitee@test.torvik.local", role: "member" },
    { id: "inv-signed-out", organisationId: organisation.id, email: "nova.pozvana@test.torvik.local", role: "member" },
  ],
};

// The demo sign-in can be changed for a run through TORVIK_DEMO_PASSWORD.
export const demoSeed: Seed = {
  name: "demo",
  organisations: [organisation],
  users,
  signIn: { email: "owner@test.torvik.local", password: process.env.TORVIK_DEMO_PASSWORD ?? "torvik-demo" },
};

function withTicketRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId === ticketsOrganisation.id) {
        seedTicketRows(store);
      }
      if (organisationId === boxOfficeOrganisation.id) {
        syncCheckInRows(store);
      }
    },
  };
}

function withEngagementRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId === workOrganisation.id) {
        seedEngagementRows(store);
      }
    },
  };
}

export const SEEDS: Readonly<Record<string, Seed>> = {
  test: withInvoiceDetail(withReports(withTicketRows(withInvoiceList(withManagerRows(withEngagementRows(withEventRows(withFiscalRows(withSyncRows(testSeed))))))))),
  demo: withDemoTill(withEventRows(withFiscalRows(withSyncRows(demoSeed)))),
};

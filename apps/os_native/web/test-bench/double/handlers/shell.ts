// The shell's own reads: the menu of the organisation's plan (a POS entry and an Events entry, each
// only with its feature) and the issuing software's data, whose evidence number is not configured.
import type { contract } from "../../../src/contract/index";
import type { Handlers } from "../server";

const POS_ENTRY = {
  title: "POS",
  url: "/pos",
  icon: "Calculator",
  items: [
    { title: "Invoices", url: "/pos/invoices" },
    { title: "Products", url: "/pos/products" },
    { title: "Customers", url: "/pos/customers" },
  ],
};

const EVENTS_ENTRY = {
  title: "Events",
  url: "/events",
  icon: "Ticket",
  items: [
    { title: "Events", url: "/events" },
    { title: "Venues", url: "/events/locations" },
  ],
};

export const ESIR_PRODUCT_INFO = {
  manufacturer: "Torvik Software d.o.o.",
  productName: "Torvik ESIR",
  productType: "ESIR",
  esirNumber: "1234/1.0",
  accreditationNumber: null,
  softwareVersion: "1.0.0",
  supportEmail: "podrska@torvik.test",
  supportPhone: "+381 11 123 4567",
  documentationUrl: "https://docs.torvik.test/esir",
};

export const shellHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  menu: {
    getMenuItems: (_input, ctx) => {
      const features = ctx.organisation?.features ?? [];
      const subscription = [...(features.includes("pos") ? [POS_ENTRY] : []), ...(features.includes("events") ? [EVENTS_ENTRY] : [])];
      return { free: [], subscription };
    },
  },
  settings: {
    getEsirProductInfo: () => ESIR_PRODUCT_INFO,
  },
};

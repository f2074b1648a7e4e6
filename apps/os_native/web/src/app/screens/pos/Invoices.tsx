// Its own module: a new fiscal receipt opens the fiscal form, another new document the standard
// form, a saved one (invoice=id) the form on it, the advances kind its tab; anything else the list.
import { useSearch } from "@tanstack/react-router";

import { AdvancesScreen } from "../../../invoices/advances/AdvancesScreen";
import FiscalReceiptScreen from "../../../invoices/FiscalReceiptScreen";
import { InvoiceListScreen } from "../../../invoices/list/InvoiceListScreen";
import type { DocumentKind } from "../../../invoices/list/query";
import { SavedInvoiceScreen } from "../../../invoices/SavedInvoiceScreen";
import StandardInvoiceScreen from "../../../invoices/standard/StandardInvoiceScreen";
import type { InvoiceSearch } from "../../search";

export default function Screen() {
  const search = useSearch({ strict: false }) as InvoiceSearch;
  if (search.new === "1" && (search.documentKind === "fiscal" || search.documentKind === "advance")) {
    return <FiscalReceiptScreen key={search.documentKind} startAsAdvance={search.documentKind === "advance"} />;
  }
  if (search.documentKind === "advance" && !search.invoice) {
    return <AdvancesScreen />;
  }
  if (search.new === "1" && !search.invoice && search.documentKind !== "advance") {
    return (
      <StandardInvoiceScreen
        pageIntent={search.documentKind === "einvoice" ? "efaktura" : "invoice"}
        intent={search.intent ?? null}
        initialDirection={search.direction ?? null}
        creditNoteFor={search.creditNoteFor ?? null}
      />
    );
  }
  const list = <InvoiceListScreen direction={search.direction ?? null} kind={(search.documentKind as DocumentKind | undefined) ?? null} drafts={search.drafts === true} />;
  return search.invoice ? <SavedInvoiceScreen id={search.invoice} fiscalRow={search.fiscalRow ?? null} fallback={list} /> : list;
}

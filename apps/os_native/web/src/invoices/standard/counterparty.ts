// The counterparty look-up of plain and e-invoicing documents: the partner's TIN, company id,
// address and default currency, from the back end first and the local copies when it is out of reach.
import { api } from "../../app/services";
import { onlineFirst } from "../../core/connectivity";
import { searchPartners as searchLocalPartners } from "../../offline/readModels/catalog";
import { localSync } from "../../offline/services";
import { LOOKUP_PAGE_SIZE } from "../lookups";

export interface CounterpartyHit {
  id: string;
  name: string;
  tin: string | null;
  companyId: string | null;
  address: string | null;
  defaultCurrency: string | null;
}

export async function searchCounterparties(search: string, role: "customer" | "supplier", pageSize: number = LOOKUP_PAGE_SIZE): Promise<CounterpartyHit[]> {
  return onlineFirst(
    async () =>
      (await api.settings.listBusinessPartners({ search, page: 1, pageSize, role })).data.map((p) => ({
        id: p.id,
        name: p.name,
        tin: p.tin ?? null,
        companyId: p.companyId ?? null,
        address: p.address ?? null,
        defaultCurrency: p.defaultCurrency ?? null,
      })),
    async () =>
      (await searchLocalPartners(localSync, search, role, pageSize)).map((p) => ({ id: p.id, name: p.name, tin: p.tin, companyId: p.companyId, address: p.address, defaultCurrency: null })),
  );
}

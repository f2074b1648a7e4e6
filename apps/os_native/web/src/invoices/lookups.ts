// The invoice form's product and partner look-ups: the back end first, the local copies when it
// cannot be reached.
import { api } from "../app/services";
import { onlineFirst } from "../core/connectivity";
import { searchPartners as searchLocalPartners, searchProducts as searchLocalProducts } from "../offline/readModels/catalog";
import { localSync } from "../offline/services";

export const LOOKUP_PAGE_SIZE = 15;

export interface ProductHit {
  id: string;
  name: string;
  code: string | null;
  gtin: string | null;
  price: string;
  unit: string | null;
  sefTax: string | null;
  fiscalTax: string | null;
}

export interface PartnerHit {
  id: string;
  name: string;
  tin: string | null;
}

const textOrNull = (v: unknown): string | null => (v === null || v === undefined || v === "" ? null : String(v));

export async function searchProducts(search: string): Promise<ProductHit[]> {
  return onlineFirst(
    async () => (await api.pos.listProducts({ search, page: 1, pageSize: LOOKUP_PAGE_SIZE })).data.map((p) => ({ ...p, code: String(p.code) })),
    async () =>
      (await searchLocalProducts(localSync, search, LOOKUP_PAGE_SIZE)).map((r) => ({
        id: String(r.id),
        name: String(r.name ?? ""),
        code: textOrNull(r.code),
        gtin: textOrNull(r.gtin),
        price: String(r.price ?? "0"),
        unit: textOrNull(r.unit),
        sefTax: textOrNull(r.sefTax ?? r.sef_tax),
        fiscalTax: textOrNull(r.fiscalTax ?? r.fiscal_tax),
      })),
  );
}

// A provisional partner's TIN is looked up with 5 results.
export const TIN_LOOKUP_PAGE_SIZE = 5;

export async function searchPartners(search: string, role: "customer" | "supplier", pageSize: number = LOOKUP_PAGE_SIZE): Promise<PartnerHit[]> {
  return onlineFirst(
    async () => (await api.settings.listBusinessPartners({ search, page: 1, pageSize, role })).data.map((p) => ({ id: p.id, name: p.name, tin: p.tin ?? null })),
    async () => (await searchLocalPartners(localSync, search, role, pageSize)).map((p) => ({ id: p.id, name: p.name, tin: p.tin })),
  );
}

// Its own module: the products screen with the local copy as fallback and the barcode entry.
import { useSearch } from "@tanstack/react-router";

import ProductsPage from "../../../products/ProductsPage";

export default function Screen() {
  const search = useSearch({ strict: false }) as { gtin?: string };
  return <ProductsPage withOffline gtin={search.gtin} />;
}

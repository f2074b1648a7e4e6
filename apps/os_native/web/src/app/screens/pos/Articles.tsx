// Its own module: the same products screen, online only and without the barcode entry.
import ProductsPage from "../../../products/ProductsPage";

export default function Screen() {
  return <ProductsPage withOffline={false} />;
}

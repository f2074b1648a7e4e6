// One line of the invoice form as its fields hold it (texts), and the changes the line editor makes.
import type { TaxLabelOption } from "../fiscal/codeTables";
import type { ProductHit } from "./lookups";
import { lineAmounts, parseNumber } from "./money";
import { productTax, type ProcessingKind } from "./taxes";

export interface FormLine {
  id: string;
  productId: string;
  gtin: string;
  itemName: string;
  quantity: string;
  unitPrice: string;
  discountPercent: string;
  totalAmount: string;
  tax: string;
  unit: string;
}

export function emptyLine(now: () => number = Date.now): FormLine {
  return { id: `item-${now()}`, productId: "", gtin: "", itemName: "", quantity: "1", unitPrice: "0", discountPercent: "", totalAmount: "0", tax: "", unit: "" };
}

// Quantity, unit price or discount changed: the total follows, the unit price rounded first.
export function withChange(line: FormLine, change: Partial<Pick<FormLine, "quantity" | "unitPrice" | "discountPercent">>): FormLine {
  const next = { ...line, ...change };
  return { ...next, totalAmount: lineAmounts(next.quantity, next.unitPrice, next.discountPercent).total.toFixed(2) };
}

export function withProduct(line: FormLine, product: ProductHit, kind: ProcessingKind, options: readonly TaxLabelOption[]): FormLine {
  const price = parseNumber(product.price);
  return {
    ...line,
    productId: product.id,
    gtin: (product.gtin ?? "").trim(),
    itemName: product.name,
    quantity: "1",
    unitPrice: String(price),
    discountPercent: "",
    totalAmount: price.toFixed(2),
    unit: product.unit ?? "",
    tax: productTax(kind, options, product) ?? "",
  };
}

// Why a line cannot be kept, as a message key; null when it can.
export function lineProblem(line: FormLine): string | null {
  if (line.itemName.trim() === "") {
    return "invoices.lineNeedsName";
  }
  if (line.tax.trim() === "") {
    return "invoices.lineNeedsTax";
  }
  return null;
}

export function lineTotal(line: FormLine): number {
  return lineAmounts(line.quantity, line.unitPrice, line.discountPercent).total;
}

// The loads the synchronisation tasks run: each starts its collections persisted and waits for them.
import type { Row, ShapeSource } from "./source";

export async function preloadInvoiceHistory(source: ShapeSource): Promise<{ invoices: number; fiscalRows: number }> {
  const [invoices, fiscal] = await Promise.all([source.load("invoices"), source.load("fiscal-invoices"), source.load("invoice-items")]);
  return { invoices: invoices.length, fiscalRows: fiscal.length };
}

export async function preloadPartners(source: ShapeSource): Promise<number> {
  return (await source.load("partners")).length;
}

export function preloadProducts(source: ShapeSource): Promise<Row[]> {
  return source.load("products");
}

// "/pos/products" and "/pos/articles": the product list and its side-sheet form, the CSV import,
// export and template, the scanned-barcode entry and the fiscal device's PIN dialog. The products
// route reads online first with the local copy as fallback; the articles route is online only.
import "../styles/blocks.css";
import "./products.css";

import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { Download, FileDown } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { useNarrow } from "../app/shell/useNarrow";
import { CrudPageLayout } from "../blocks/CrudPageLayout";
import { serverSort, useListControls } from "../blocks/listControls";
import { EmptyState } from "../blocks/parts";
import { saveTextFile } from "../bridge/fileSave";
import { onlineFirst } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { queryKey } from "../contract/client";
import type { Product, ProductInput } from "../contract/pos.catalog";
import { deviceTaxOptions } from "../fiscal/codeTables";
import { useDeviceStatus, useVerifyPin, verifyPinLocally } from "../fiscal/deviceServices";
import { PinDialog } from "../fiscal/PinDialog";
import { submitPin } from "../fiscal/pinEntry";
import { useTranslations } from "../i18n/MessageProvider";
import { listProducts as listLocalProducts } from "../offline/readModels/catalog";
import { localSync } from "../offline/services";
import { TEMPLATE_ROWS, writeProductCsv, type ProductImportRow } from "./csv";
import { ImportProductsButton } from "./ImportDialog";
import { blankDash, priceNumber, productInputOf, productWithGtin, readAllProducts, SCAN_PAGE_SIZE, showPrice } from "./product";
import { ProductForm, ProductFormContext, typeLabel } from "./ProductForm";

export const EXPORT_FILE = "proizvodi.csv";
const CSV_TYPE = "text/csv;charset=utf-8";
const CSV_FILTER = { name: "CSV", extensions: ["csv"] };

const defaultNumber = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

interface ListInput {
  page: number;
  pageSize: number;
  search?: string;
  sortBy?: string;
  sortOrder?: "asc" | "desc";
}

// The local copy's rows in the list's shape.
async function localPage(input: ListInput) {
  const found = await listLocalProducts(localSync, { page: input.page, pageSize: input.pageSize, ...(input.search ? { search: input.search } : {}) });
  const data: Product[] = found.data.map((p) => ({ ...p, type: p.type ?? "", code: Number(p.code ?? 0) }));
  return { data, total: found.total, page: input.page, pageSize: input.pageSize };
}

export interface ProductsPageProps {
  // The products route: the offline fallback and the barcode entry.
  withOffline: boolean;
  gtin?: string | undefined;
}

export default function ProductsPage({ withOffline, gtin }: ProductsPageProps) {
  const t = useTranslations("pos");
  const client = useQueryClient();
  const navigate = useNavigate();
  const offline = useOffline();
  const { paging, search, sort, bind, sortBind } = useListControls();
  const [openRequest, setOpenRequest] = useState<{ kind: "create" } | { kind: "edit"; item: Product } | null>(null);
  const [scannedGtin, setScannedGtin] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const handled = useRef<string | null>(null);

  const narrow = useNarrow();
  const input: ListInput = {
    page: paging.page,
    pageSize: paging.pageSize,
    ...(search ? { search } : {}),
    ...serverSort(sort, narrow),
  };
  const list = useQuery({
    queryKey: [...queryKey("pos.listProducts", input), withOffline ? "local" : "online"],
    queryFn: () => (withOffline ? onlineFirst(() => api.pos.listProducts(input), () => localPage(input)) : api.pos.listProducts(input)),
    placeholderData: keepPreviousData,
  });
  // The products route keeps a local copy of the catalogue for the times the server is unreachable.
  useEffect(() => {
    if (withOffline && !offline) {
      localSync.warm("products", {}, true);
    }
  }, [withOffline, offline]);
  const nextCode = useQuery({ queryKey: queryKey("pos.getNextProductCode", {}), queryFn: () => api.pos.getNextProductCode({}), enabled: !offline });
  const device = useDeviceStatus();
  const taxOptions = useMemo(() => deviceTaxOptions(device.taxRates), [device.taxRates]);

  const create = useMutation({ mutationFn: (v: ProductInput) => api.pos.createProduct(v) });
  const update = useMutation({ mutationFn: (v: ProductInput & { id: string }) => api.pos.updateProduct(v) });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.pos.deleteProduct(v) });

  // The scanned barcode: its product's edit sheet, else the create sheet with it filled in.
  const scan = useQuery({
    queryKey: [...queryKey("pos.listProducts", { page: 1, pageSize: SCAN_PAGE_SIZE, search: gtin ?? "" }), "scan"],
    queryFn: () => api.pos.listProducts({ page: 1, pageSize: SCAN_PAGE_SIZE, search: gtin ?? "" }),
    enabled: withOffline && gtin !== undefined,
    staleTime: 0,
    gcTime: 0,
  });
  useEffect(() => {
    if (!withOffline) {
      return;
    }
    if (gtin === undefined) {
      handled.current = null;
      return;
    }
    if (!scan.data || scan.isFetching || handled.current === gtin) {
      return;
    }
    handled.current = gtin;
    const found = productWithGtin(scan.data.data, gtin);
    if (found) {
      setOpenRequest({ kind: "edit", item: found });
    } else {
      setScannedGtin(gtin);
      setOpenRequest({ kind: "create" });
      toast.info(t("products.scannedNotFound", { gtin }));
    }
    void navigate({ to: ".", search: {}, replace: true });
  }, [withOffline, gtin, scan.data, scan.isFetching, navigate, t]);

  const onCreateSheetChange = useCallback((open: boolean) => {
    if (!open) {
      setScannedGtin(null);
    }
  }, []);

  // The fiscal device's PIN, when its status asks for one.
  const verify = useVerifyPin();
  const [pinError, setPinError] = useState<string | null>(null);
  const [pinClosed, setPinClosed] = useState(false);
  const status = device.data as { error?: unknown; status?: { isPinRequired?: unknown } } | undefined;
  const pinRequired = status !== undefined && !status.error && status.status?.isPinRequired === true;
  useEffect(() => {
    if (!pinRequired) {
      setPinClosed(false);
    }
  }, [pinRequired]);
  const enterPin = (pin: string) =>
    void submitPin(pin, {
      offline,
      verifyOffline: verifyPinLocally,
      verify: verify.verify,
      t,
      success: (text) => toast.success(text),
      error: (text) => toast.error(text),
      setDialogError: setPinError,
      close: () => setPinClosed(true),
      refetchStatus: () => void device.refetch(),
    });

  const exportAll = async () => {
    setExporting(true);
    try {
      const all = await readAllProducts((q) => api.pos.listProducts(q));
      const saved = await saveTextFile(writeProductCsv(all), EXPORT_FILE, CSV_TYPE, { dialogTitle: t("products.exportButton"), filter: CSV_FILTER });
      if (saved) {
        toast.success(t("products.exportDone", { count: all.length }));
      }
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setExporting(false);
    }
  };

  const downloadTemplate = async () => {
    try {
      await saveTextFile(writeProductCsv(TEMPLATE_ROWS), t("products.templateFileName"), CSV_TYPE, { dialogTitle: t("products.templateButton"), filter: CSV_FILTER });
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    }
  };

  const reload = () => {
    void client.invalidateQueries({ queryKey: [["pos", "listProducts"]] });
    void list.refetch();
  };

  const columns = useMemo<ColumnDef<Product, unknown>[]>(
    () => [
      { accessorKey: "code", header: t("products.code") },
      { accessorKey: "gtin", header: t("products.gtin"), cell: ({ row }) => blankDash(row.original.gtin) },
      { accessorKey: "name", header: t("products.name") },
      { accessorKey: "type", header: t("products.type"), cell: ({ row }) => typeLabel(t, row.original.type) },
      {
        accessorKey: "price",
        header: () => <span className="num">{t("products.price")}</span>,
        cell: ({ row }) => <span className="num">{showPrice(row.original.price, (n) => defaultNumber.format(n))}</span>,
      },
      { accessorKey: "sefTax", header: t("products.sefTax"), cell: ({ row }) => vatText(t, row.original.sefTax) },
      { accessorKey: "fiscalTax", header: t("products.fiscalTax"), cell: ({ row }) => blankDash(row.original.fiscalTax) },
    ],
    [t],
  );

  const total = list.data?.total ?? 0;
  const extras = useMemo(() => ({ nextCode: nextCode.data?.code ?? null, scannedGtin, taxOptions }), [nextCode.data, scannedGtin, taxOptions]);
  return (
    <section className="products-page" data-products-page="">
      <ProductFormContext.Provider value={extras}>
        <CrudPageLayout<Product, ProductInput, ProductInput & { id: string }>
          listQuery={list}
          createMutation={create}
          updateMutation={update}
          deleteMutation={remove}
          columns={columns}
          FormComponent={ProductForm}
          formDataKey="product"
          extractFormData={productInputOf}
          extractUpdateData={(id, fields) => ({ id, ...productInputOf(fields) })}
          entityName={t("products.entityName")}
          entityNamePlural={t("products.entityNamePlural")}
          {...bind}
          {...sortBind}
          title={t("products.titlePlural")}
          description={total > 0 ? t("products.totalCount", { count: total }) : undefined}
          createLabel={t("products.newProduct")}
          createSheetTitle={t("products.newProduct")}
          createSheetDescription={t("products.createSheetDescription")}
          createAnotherLabel={t("products.createAnother")}
          sheetWidth={560}
          onCreated={() => {
            setScannedGtin(null);
            void nextCode.refetch();
          }}
          openRequest={openRequest}
          onCreateSheetChange={onCreateSheetChange}
          emptyMessage={t("products.emptyMessage")}
          emptyState={
            <EmptyState
              title={t("products.emptyTitle")}
              description={t("products.emptyDescription")}
              actions={
                <>
                  <button type="button" className="btn primary" onClick={() => setOpenRequest({ kind: "create" })}>
                    {t("products.addFirst")}
                  </button>
                  <button type="button" className="btn" onClick={() => void downloadTemplate()}>
                    <FileDown size={15} aria-hidden="true" />
                    {t("products.templateButton")}
                  </button>
                </>
              }
            />
          }
          toolbarExtra={
            <>
              <ImportProductsButton send={(rows: ProductImportRow[]) => api.pos.importProducts({ rows })} onDone={reload} />
              <button type="button" className="btn" disabled={exporting} onClick={() => void exportAll()} data-export-products="">
                <Download size={15} aria-hidden="true" />
                {t("products.exportButton")}
              </button>
            </>
          }
          mobileCard={(p) => ({
            title: p.name,
            ...(priceNumber(p.price) !== null ? { amount: priceNumber(p.price)!, currency: "RSD" } : {}),
            status: <span className="tag tag-chip">{typeLabel(t, p.type)}</span>,
            meta: `${t("products.code")} ${p.code} · ${[p.fiscalTax ?? "", vatText(t, p.sefTax)].filter((s) => s !== "").join(" ")}`,
          })}
          mobileListLabel={t("products.entityNamePlural")}
        />
      </ProductFormContext.Provider>
      <PinDialog
        open={pinRequired && !pinClosed}
        onOpenChange={(open) => !open && setPinClosed(true)}
        onSubmitPin={enterPin}
        isSubmitting={verify.pending}
        errorMessage={pinError}
      />
    </section>
  );
}

function vatText(t: (key: string) => string, sefTax: string | null): string {
  return sefTax === null || sefTax === "" ? t("products.taxNotSet") : `${sefTax}%`;
}

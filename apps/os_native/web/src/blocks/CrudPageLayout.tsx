// The generic list-and-edit page: the header with its create button, the server-mode table with an
// actions column and a choice column, the create and edit sheets, and deletion behind one
// confirmation, one item after another.
import "../styles/blocks.css";

import type { ColumnDef } from "@tanstack/react-table";
import { Dialog, DropdownMenu } from "radix-ui";
import { MoreHorizontal, Pencil, Plus, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ComponentType, type CSSProperties, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { useNarrow } from "../app/shell/useNarrow";
import { logger } from "../bridge/logger";
import { useTranslations } from "../i18n/MessageProvider";
import { assertCrudInputs, deleteInTurn } from "./crudGuard";
import { DataTable, VIRTUAL_THRESHOLD, type Sort, type TableQuery } from "./DataTable";
import { useDebouncedReport } from "./debounce";
import { MobileList, type MobileCard } from "./MobileList";
import { mergePages, receivePage, type PageOf } from "./mobileList";
import { PageHeader } from "./parts";

export interface Mutation<I> {
  mutateAsync: (input: I) => Promise<unknown>;
  isPending?: boolean;
}

export interface ListAnswer<T> {
  data: readonly T[];
  total: number;
  page?: number;
  pageSize?: number;
}

export type FormFields = Record<string, string>;

export interface CrudFormProps<T> {
  mode: "create" | "edit";
  // The item being edited, under the page's formDataKey.
  [key: string]: unknown;
  item?: T;
}

export interface CrudPageLayoutProps<T extends { id: string }, C = unknown, U = unknown> {
  listQuery: TableQuery & { data?: ListAnswer<T> | undefined; refetch?: () => unknown };
  createMutation?: Mutation<C>;
  updateMutation?: Mutation<U>;
  deleteMutation?: Mutation<{ id: string }>;
  columns: ColumnDef<T, unknown>[];
  FormComponent?: ComponentType<CrudFormProps<T>>;
  formDataKey?: string;
  extractFormData?: (fields: FormFields) => C;
  extractUpdateData?: (id: string, fields: FormFields) => U;
  entityName: string;
  entityNamePlural: string;
  page: number;
  pageSize: number;
  onPageChange: (page: number, pageSize: number) => void;
  search: string;
  onSearchChange: (text: string) => void;
  sort?: Sort | null;
  onSortChange?: (sort: Sort | null) => void;
  title?: ReactNode;
  description?: ReactNode;
  headerActions?: ReactNode;
  tabs?: ReactNode;
  toolbarExtra?: ReactNode;
  customActions?: (row: T) => ReactNode;
  rowIconActions?: (row: T) => ReactNode;
  additionalDropdownItems?: (row: T) => ReactNode;
  editAction?: { icon?: ReactNode; label?: string };
  emptyMessage?: ReactNode;
  emptyState?: ReactNode;
  // In place of "Search {entities}...".
  searchPlaceholder?: string;
  createLabel?: string;
  createAnotherLabel?: string;
  createSheetTitle?: string;
  createSheetDescription?: string;
  onCreated?: (answer: unknown) => void;
  readOnly?: boolean;
  sheetWidth?: number;
  // A sheet opened from outside (a scanned code, an empty state's button); a new object opens it again.
  openRequest?: { kind: "create" } | { kind: "edit"; item: T } | null;
  onCreateSheetChange?: (open: boolean) => void;
  // Narrow screens show the mobile list instead of the table when a card mapping is given.
  mobileCard?: (row: T) => MobileCard;
  mobileListLabel?: string;
  // The card's swipe action besides edit and delete.
  mobilePrimary?: { label: string; run: (row: T) => void };
}

// The form's fields, plus the name and value of the button that submitted it.
function fieldsOf(event: FormEvent<HTMLFormElement>): FormFields {
  const native = event.nativeEvent as SubmitEvent;
  const data = new FormData(event.currentTarget, native.submitter ?? undefined);
  const out: FormFields = {};
  data.forEach((value, key) => {
    if (typeof value === "string") {
      out[key] = value;
    }
  });
  return out;
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message ? error.message : null;
}

export function CrudPageLayout<T extends { id: string }, C = unknown, U = unknown>(props: CrudPageLayoutProps<T, C, U>) {
  assertCrudInputs(props);
  const t = useTranslations("common");
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<T | null>(null);
  const [deleting, setDeleting] = useState<string[] | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [another, setAnother] = useState(false);
  const [busy, setBusy] = useState(false);
  const [formKey, setFormKey] = useState(0);
  const createForm = useRef<HTMLFormElement>(null);
  const rows = props.listQuery.data?.data ?? [];
  const total = props.listQuery.data?.total ?? 0;
  const entity = props.entityName;
  const lower = entity.toLowerCase();
  const reread = () => void props.listQuery.refetch?.();
  const narrow = useNarrow();
  const mobile = narrow && props.mobileCard !== undefined;
  const [pages, setPages] = useState<PageOf<T>[]>([]);
  const [mobileSearch, setMobileSearch] = useState(props.search);
  useDebouncedReport(mobileSearch, mobile ? (text: string) => {
    props.onSearchChange(text);
    props.onPageChange(1, props.pageSize);
  } : undefined);
  const answered = props.listQuery.data;
  const request = props.openRequest;
  useEffect(() => {
    if (request?.kind === "create") {
      setCreating(true);
    } else if (request?.kind === "edit") {
      setEditing(request.item);
    }
  }, [request]);
  const onCreateSheetChange = props.onCreateSheetChange;
  useEffect(() => onCreateSheetChange?.(creating), [creating, onCreateSheetChange]);
  useEffect(() => {
    if (answered) {
      setPages((kept) => receivePage(kept, { page: answered.page ?? props.page, rows: answered.data }));
    }
  }, [answered]);

  const columns = useMemo<ColumnDef<T, unknown>[]>(() => {
    if (props.readOnly) {
      return props.columns;
    }
    const choose: ColumnDef<T, unknown> = {
      id: "choose",
      enableSorting: false,
      header: () => <span className="visually-hidden">{t("actions.select")}</span>,
      cell: ({ row }) => (
        <input
          type="checkbox"
          aria-label={t("actions.select")}
          checked={chosen.has(row.original.id)}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => {
            const next = new Set(chosen);
            if (e.target.checked) {
              next.add(row.original.id);
            } else {
              next.delete(row.original.id);
            }
            setChosen(next);
          }}
        />
      ),
    };
    const actions: ColumnDef<T, unknown> = {
      id: "actions",
      enableSorting: false,
      header: () => <span className="visually-hidden">{t("actions.actions")}</span>,
      cell: ({ row }) => (
        <div className="row-actions" onClick={(e) => e.stopPropagation()}>
          {props.customActions?.(row.original)}
          <button type="button" className="icon-button" aria-label={props.editAction?.label ?? t("actions.edit")} title={props.editAction?.label ?? t("actions.edit")} onClick={() => setEditing(row.original)}>
            {props.editAction?.icon ?? <Pencil size={15} aria-hidden="true" />}
          </button>
          {props.rowIconActions?.(row.original)}
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild>
              <button type="button" className="icon-button" aria-label={t("actions.more")}>
                <MoreHorizontal size={15} aria-hidden="true" />
              </button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
                {props.additionalDropdownItems?.(row.original)}
                <DropdownMenu.Item className="menu-item danger" onSelect={() => setDeleting([row.original.id])}>
                  <Trash2 size={14} aria-hidden="true" />
                  {t("actions.delete")}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </div>
      ),
    };
    return [choose, ...props.columns, actions];
  }, [props, chosen, t]);

  const FormComponent = props.FormComponent;
  const formProps = (mode: "create" | "edit", item?: T): CrudFormProps<T> => (item === undefined ? { mode } : { mode, item, [props.formDataKey!]: item });

  const submitCreate = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setBusy(true);
    try {
      const answer = await props.createMutation!.mutateAsync(props.extractFormData!(fieldsOf(event)));
      toast.success(t("messages.created"));
      if (another) {
        setFormKey((k) => k + 1);
      } else {
        setCreating(false);
      }
      props.onCreated?.(answer);
      reread();
    } catch (error) {
      toast.error(messageOf(error) ?? t("messages.createFailed"));
      logger.error("crud", `create ${lower} failed`, error);
    } finally {
      setBusy(false);
    }
  };

  const submitEdit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!editing) {
      return;
    }
    setBusy(true);
    try {
      await props.updateMutation!.mutateAsync(props.extractUpdateData!(editing.id, fieldsOf(event)));
      toast.success(t("messages.updated"));
      setEditing(null);
      reread();
    } catch (error) {
      toast.error(t("messages.updateFailed"));
      logger.error("crud", `update ${lower} failed`, error);
    } finally {
      setBusy(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleting) {
      return;
    }
    setBusy(true);
    try {
      await deleteInTurn(deleting, (id) => props.deleteMutation!.mutateAsync({ id }));
      toast.success(t("messages.deleted"));
      setChosen(new Set());
      setDeleting(null);
    } catch (error) {
      toast.error(t("messages.deleteFailed"));
      logger.error("crud", `delete ${lower} failed`, error);
    } finally {
      setBusy(false);
      reread();
    }
  };

  const createLabel = props.createLabel ?? `${t("buttons.create")} ${entity}`;
  const createButton = props.readOnly ? null : (
    <button type="button" className="btn primary" onClick={() => setCreating(true)} data-create-button="">
      <Plus size={16} aria-hidden="true" />
      {createLabel}
    </button>
  );
  const sheetStyle = props.sheetWidth ? { width: `min(${props.sheetWidth}px, 100vw)` } : undefined;

  return (
    <div className="crud-page" data-crud-page="">
      {props.title ? <PageHeader title={props.title} description={props.description} actions={<>{props.headerActions}{mobile ? null : createButton}</>} /> : null}
      {props.tabs}
      {mobile ? (
        <>
          <input type="search" className="table-search" value={mobileSearch} placeholder={props.searchPlaceholder ?? t("messages.searchEntity", { entity: props.entityNamePlural.toLowerCase() })} onChange={(e) => setMobileSearch(e.target.value)} />
          <MobileList<T>
            rows={mergePages(pages)}
            total={total}
            loading={Boolean(props.listQuery.isFetching)}
            error={props.listQuery.error}
            card={props.mobileCard!}
            onLoadMore={() => props.onPageChange(props.page + 1, props.pageSize)}
            {...(props.readOnly ? {} : { onEdit: (row: T) => setEditing(row), onDelete: (ids: string[]) => setDeleting(ids) })}
            {...(props.mobileListLabel ? { listLabel: props.mobileListLabel } : {})}
            {...(props.mobilePrimary ? { primary: props.mobilePrimary } : {})}
            pagesShown={pages.length}
            emptyMessage={props.emptyMessage ?? t("messages.emptyEntity", { entity: props.entityNamePlural.toLowerCase() })}
          />
          {createButton ? <div className="m-create">{createButton}</div> : null}
        </>
      ) : (
      <DataTable<T>
        columns={columns}
        data={rows}
        query={props.listQuery}
        getRowId={(row) => row.id}
        enableVirtualization={total > VIRTUAL_THRESHOLD}
        searchValue={props.search}
        onSearchChange={(text) => {
          props.onSearchChange(text);
          props.onPageChange(1, props.pageSize);
        }}
        onPaginationChange={props.onPageChange}
        onSortingChange={(sort) => {
          props.onSortChange?.(sort);
          props.onPageChange(1, props.pageSize);
        }}
        searchPlaceholder={props.searchPlaceholder ?? t("messages.searchEntity", { entity: props.entityNamePlural.toLowerCase() })}
        emptyMessage={props.emptyMessage ?? t("messages.emptyEntity", { entity: props.entityNamePlural.toLowerCase() })}
        emptyState={props.search ? undefined : props.emptyState}
        toolbarActions={
          <>
            {props.toolbarExtra}
            {chosen.size > 0 ? (
              <button type="button" className="btn danger" onClick={() => setDeleting([...chosen])} data-bulk-delete="">
                <Trash2 size={15} aria-hidden="true" />
                {t("buttons.delete")} ({chosen.size})
              </button>
            ) : null}
            {props.title ? null : createButton}
          </>
        }
      />
      )}

      {FormComponent ? (
        <SideSheet open={creating} onOpenChange={setCreating} title={props.createSheetTitle ?? `${t("buttons.create")} ${entity}`} description={props.createSheetDescription ?? t("messages.createEntityDescription")} style={sheetStyle}>
          <form ref={createForm} key={formKey} className="sheet-form" onSubmit={(e) => void submitCreate(e)} data-create-form="">
            <div className="sheet-body">
              <FormComponent {...formProps("create")} />
            </div>
            <SheetFormFooter
              cancelLabel={t("buttons.cancel")}
              submitLabel={t("buttons.create")}
              busyLabel={t("buttons.loading")}
              busy={busy}
              before={
                props.createAnotherLabel ? (
                  <label className="check">
                    <input type="checkbox" checked={another} onChange={(e) => setAnother(e.target.checked)} />
                    {props.createAnotherLabel}
                  </label>
                ) : null
              }
            />
          </form>
        </SideSheet>
      ) : null}

      {FormComponent ? (
        <SideSheet open={editing !== null} onOpenChange={(open) => !open && setEditing(null)} title={`${t("buttons.edit")} ${entity}`} description={t("messages.updateEntityDescription", { entity: lower })} style={sheetStyle}>
          {editing ? (
            <form className="sheet-form" onSubmit={(e) => void submitEdit(e)} data-edit-form="">
              <div className="sheet-body">
                <FormComponent {...formProps("edit", editing)} />
              </div>
              <SheetFormFooter cancelLabel={t("buttons.cancel")} submitLabel={t("buttons.save")} busyLabel={t("buttons.loading")} busy={busy} />
            </form>
          ) : null}
        </SideSheet>
      ) : null}

      <SideSheet open={deleting !== null} onOpenChange={(open) => !open && !busy && setDeleting(null)} title={`${t("buttons.delete")} ${entity}`} description={`${t("messages.confirmDelete")} ${t("messages.cannotBeUndone")}`}>
        <footer className="sheet-footer" data-delete-sheet="">
          <Dialog.Close asChild>
            <button type="button" className="btn" disabled={busy}>
              {t("buttons.cancel")}
            </button>
          </Dialog.Close>
          <button type="button" className="btn danger" disabled={busy} onClick={() => void confirmDelete()} data-confirm-delete="">
            {busy ? t("buttons.loading") : t("buttons.delete")}
          </button>
        </footer>
      </SideSheet>
    </div>
  );
}

// A sheet from the side of the window: the create, edit and delete sheets here and the event screens'
// sheets. `marker` is a data attribute the sheet carries ("data-location-sheet").
export function SideSheet(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: string;
  style?: CSSProperties | undefined;
  marker?: string;
  children: ReactNode;
}) {
  const t = useTranslations("common");
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="sheet-overlay" />
        <Dialog.Content className="side-sheet" style={props.style} {...(props.marker ? { [props.marker]: "" } : {})}>
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          <Dialog.Description className="dialog-description">{props.description}</Dialog.Description>
          {props.children}
          <Dialog.Close className="icon-button dialog-close" aria-label={t("buttons.close")}>
            <X size={16} aria-hidden="true" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The footer of a sheet's form: the cancel button, which closes the sheet, and the submit button
// showing `busyLabel` while the sheet works; `before` stands ahead of them (a check box).
export function SheetFormFooter(props: {
  cancelLabel: string;
  submitLabel: string;
  busyLabel: string;
  busy: boolean;
  submitDisabled?: boolean;
  submitMarker?: string;
  before?: ReactNode;
}) {
  return (
    <footer className="sheet-footer">
      {props.before}
      <Dialog.Close asChild>
        <button type="button" className="btn">
          {props.cancelLabel}
        </button>
      </Dialog.Close>
      <button type="submit" className="btn primary" disabled={props.busy || props.submitDisabled === true} {...(props.submitMarker ? { [props.submitMarker]: "" } : {})}>
        {props.busy ? props.busyLabel : props.submitLabel}
      </button>
    </footer>
  );
}

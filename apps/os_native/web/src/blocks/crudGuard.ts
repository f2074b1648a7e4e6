// What a list-and-edit page needs unless it is read-only; built without it, the page fails at once.
export const CRUD_REQUIRED_TEXT =
  "CrudPageLayout: createMutation, updateMutation, deleteMutation, FormComponent, formDataKey, extractFormData, and extractUpdateData are required unless readOnly is true.";

export interface CrudRequired {
  readOnly?: boolean;
  createMutation?: unknown;
  updateMutation?: unknown;
  deleteMutation?: unknown;
  FormComponent?: unknown;
  formDataKey?: unknown;
  extractFormData?: unknown;
  extractUpdateData?: unknown;
}

export function assertCrudInputs(props: CrudRequired): void {
  if (props.readOnly) {
    return;
  }
  const needed = [props.createMutation, props.updateMutation, props.deleteMutation, props.FormComponent, props.formDataKey, props.extractFormData, props.extractUpdateData];
  if (needed.some((v) => v === undefined || v === null)) {
    throw new Error(CRUD_REQUIRED_TEXT);
  }
}

// Deletes the chosen ids one after another; stops at the first failure, which it passes on.
export async function deleteInTurn<K>(ids: readonly K[], remove: (id: K) => Promise<unknown>): Promise<void> {
  for (const id of ids) {
    await remove(id);
  }
}

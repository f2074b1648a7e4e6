// The registry row form's create: by hand through the upsert, or from APR by TIN and matični broj.
// A refusal throws with the text to show, so the list page shows it as the create's failure.
import { isRegistrationNumber, aprReasonKey, type RegistryFields } from "./rules";

export type Translate = (key: string, values?: Record<string, string | number>) => string;

export interface RegistryCreateInput {
  manual: boolean;
  fields: RegistryFields;
}

export interface RegistryCreateCalls {
  upsert: (fields: RegistryFields) => Promise<unknown>;
  addFromApr: (input: { tin: string; registrationNumber: string }) => Promise<
    { ok: true; company: { name: string | null; tin: string } } | { ok: false; reason: string; aprTin?: string | undefined; message?: string | undefined }
  >;
}

// The success text of an APR add, or null for the manual create.
export async function createRegistryCompany(input: RegistryCreateInput, calls: RegistryCreateCalls, t: Translate): Promise<string | null> {
  if (input.manual) {
    await calls.upsert(input.fields);
    return null;
  }
  const registrationNumber = input.fields.companyRegistrationId ?? "";
  if (!isRegistrationNumber(registrationNumber)) {
    throw new Error(t("companyRegistry.companyRegistrationIdRequired"));
  }
  const answer = await calls.addFromApr({ tin: input.fields.tin, registrationNumber });
  if (answer.ok) {
    return t("companyRegistry.addedFromApr", { name: answer.company.name ?? answer.company.tin });
  }
  if (answer.reason === "tin_mismatch") {
    throw new Error(t("companyRegistry.tinMismatch", { tin: input.fields.tin, aprTin: answer.aprTin ?? "" }));
  }
  throw new Error(t(aprReasonKey(answer.reason), { message: answer.message ?? "" }));
}

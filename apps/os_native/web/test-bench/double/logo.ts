// The organisation logo outside the contract: "{api}/organizations/logo" takes a multipart form with
// the field "file" and answers {logoUrl}; the stored image is served only with the bearer. A test
// scripts the next upload's answer, and sets what clearing data would find, through control routes.
import type { Hono } from "hono";

import type { SeedOrganisation, SeedUser } from "./seeds";
import type { Store } from "./state";
import { CLEARABLE_COLLECTION, clearableOf, type ClearableData } from "./handlers/organizationSettings";
import { PROFILE_COLLECTION } from "./handlers/organizations";

export interface LogoPorts {
  apiPath: string;
  controlPath: string;
  userOf: (token: string | undefined) => SeedUser | undefined;
  organisationOf: (user: SeedUser) => SeedOrganisation | null;
  storeOf: (organisationId: string) => Store;
  profileOf: (organisation: SeedOrganisation) => Record<string, unknown>;
  record: (proc: string, method: string, path: string, headers: Record<string, string>, input?: unknown) => void;
}

interface UploadOutcome {
  status: number;
  body: string;
  left: number;
}

// A form part that carries a file. Node 18 has no global File (its form data hands out a Blob with a
// name), so the part is recognised as a named Blob.
function uploadedFile(part: unknown): (Blob & { name: string }) | null {
  return part instanceof Blob && typeof (part as { name?: unknown }).name === "string" ? (part as Blob & { name: string }) : null;
}

export function serveLogo(app: Hono, ports: LogoPorts): { reset: () => void } {
  let outcomes: UploadOutcome[] = [];
  const headersOf = (raw: Record<string, string>) => Object.fromEntries(Object.entries(raw).map(([k, v]) => [k.toLowerCase(), v]));
  const caller = (authorization: string | undefined) => {
    const user = ports.userOf(/^Bearer (.+)$/.exec(authorization ?? "")?.[1]);
    return user ? ports.organisationOf(user) : null;
  };

  app.post(`${ports.controlPath}/logo-outcome`, async (c) => {
    const body = (await c.req.json().catch(() => null)) as { status?: number; body?: string; times?: number } | null;
    outcomes.push({ status: body?.status ?? 500, body: body?.body ?? "", left: body?.times ?? 1 });
    return c.json({ ok: true });
  });
  app.post(`${ports.controlPath}/clear-data`, async (c) => {
    const body = (await c.req.json().catch(() => ({}))) as Partial<ClearableData> & { organizationId?: string };
    const store = ports.storeOf(body.organizationId ?? "org-test");
    const { organizationId: _org, ...rest } = body;
    store.collection<ClearableData>(CLEARABLE_COLLECTION).set("clearable", { ...clearableOf(store), ...rest, id: "clearable" });
    return c.json({ ok: true });
  });

  app.post(`${ports.apiPath}/organizations/logo`, async (c) => {
    const headers = headersOf(c.req.header());
    const form = await c.req.formData().catch(() => null);
    const file = uploadedFile(form?.get("file"));
    ports.record("organizations/logo", "POST", c.req.path, headers, file ? { name: file.name, size: file.size, type: file.type } : null);
    const org = caller(headers.authorization);
    if (!org) {
      return c.json({ error: "Unauthorized" }, 401);
    }
    const scripted = outcomes.find((o) => o.left > 0);
    if (scripted) {
      scripted.left -= 1;
      return new Response(scripted.body, { status: scripted.status, headers: { "content-type": "application/json" } });
    }
    if (!file) {
      return c.json({ error: "No file was sent." }, 400);
    }
    const store = ports.storeOf(org.id);
    const id = store.newId("logo");
    store.collection("logos").set(id, { id, type: file.type || "application/octet-stream", bytes: new Uint8Array(await file.arrayBuffer()) });
    const logoUrl = `${new URL(c.req.url).origin}${ports.apiPath}/organizations/logo/${id}`;
    store.collection(PROFILE_COLLECTION).set(org.id, { ...ports.profileOf(org), logo: logoUrl, id: org.id });
    return c.json({ logoUrl });
  });

  app.get(`${ports.apiPath}/organizations/logo/:id`, (c) => {
    const headers = headersOf(c.req.header());
    ports.record("organizations/logo/image", "GET", c.req.path, headers);
    const org = caller(headers.authorization);
    if (!org) {
      return c.json({ error: "Unauthorized" }, 401);
    }
    const found = ports.storeOf(org.id).collection<{ id: string; type: string; bytes: Uint8Array }>("logos").get(c.req.param("id"));
    if (!found) {
      return c.json({ error: "Not found" }, 404);
    }
    return new Response(found.bytes, { headers: { "content-type": found.type } });
  });

  return { reset: () => void (outcomes = []) };
}

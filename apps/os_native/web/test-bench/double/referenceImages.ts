// The ticket designer's reference images outside the contract: "{api}/settings/ticket-print/
// reference-image" takes a multipart form with the field "file" and answers {fileId, imageUrl}; the
// stored image downloads from a signed address "/__images/{org}/{fileId}?signature=…" without a bearer.
import type { Hono } from "hono";

import type { SeedOrganisation, SeedUser } from "./seeds";
import type { Row, Store } from "./state";
import { REFERENCE_IMAGES } from "./handlers/ticketingSettings";

export interface ReferenceImagePorts {
  apiPath: string;
  userOf: (token: string | undefined) => SeedUser | undefined;
  organisationOf: (user: SeedUser) => SeedOrganisation | null;
  storeOf: (organisationId: string) => Store;
  record: (proc: string, method: string, path: string, headers: Record<string, string>, input?: unknown) => void;
}

type StoredImage = Row & {
  id: string;
  type: string;
  bytes: Uint8Array;
};

function uploadedFile(part: unknown): (Blob & { name: string }) | null {
  return part instanceof Blob && typeof (part as { name?: unknown }).name === "string" ? (part as Blob & { name: string }) : null;
}

export function serveReferenceImages(app: Hono, ports: ReferenceImagePorts): void {
  const headersOf = (raw: Record<string, string>) => Object.fromEntries(Object.entries(raw).map(([k, v]) => [k.toLowerCase(), v]));

  app.post(`${ports.apiPath}/settings/ticket-print/reference-image`, async (c) => {
    const headers = headersOf(c.req.header());
    const form = await c.req.formData().catch(() => null);
    const file = uploadedFile(form?.get("file"));
    ports.record("settings/ticket-print/reference-image", "POST", c.req.path, headers, file ? { name: file.name, size: file.size, type: file.type } : null);
    const user = ports.userOf(/^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1]);
    const org = user ? ports.organisationOf(user) : null;
    if (!org) {
      return c.json({ error: "Unauthorized" }, 401);
    }
    if (!file) {
      return c.json({ error: "No file was sent." }, 400);
    }
    if (!/^image\/(png|jpe?g|gif|webp)$/.test(file.type) || file.size > 1_500_000) {
      return c.json({ error: "Use a PNG, JPEG, GIF or WebP image of at most 1.5 MB." }, 400);
    }
    const store = ports.storeOf(org.id);
    const id = store.newId("refimg");
    store.collection<StoredImage>(REFERENCE_IMAGES).set(id, { id, type: file.type, bytes: new Uint8Array(await file.arrayBuffer()) });
    return c.json({ fileId: id, imageUrl: `${new URL(c.req.url).origin}/__images/${org.id}/${id}?signature=upload` });
  });

  app.get("/__images/:org/:fileId", (c) => {
    if (!c.req.query("signature")) {
      return c.text("Not found", 404);
    }
    const found = ports.storeOf(c.req.param("org")).collection<StoredImage>(REFERENCE_IMAGES).get(c.req.param("fileId"));
    if (!found) {
      return c.text("Not found", 404);
    }
    return new Response(found.bytes, { headers: { "content-type": found.type } });
  });
}

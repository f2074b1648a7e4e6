// Stored documents outside the contract: a procedure puts a PDF on the shelf and answers a signed
// URL, "/__files/{key}?signature=…", that is served without any bearer. A test makes the next
// downloads of one document answer another status through "/__double/stored-files".
import { randomUUID } from "node:crypto";

import type { Hono } from "hono";

interface Shelved {
  documentId: string;
  bytes: Uint8Array;
  filename: string;
}

const shelf = new Map<string, Shelved>();
const failures = new Map<string, { status: number; left: number }>();

// The path of the signed URL for the document's bytes.
export function shelveFile(documentId: string, bytes: Uint8Array, filename: string): string {
  const key = randomUUID();
  shelf.set(key, { documentId, bytes, filename });
  return `/__files/${key}?signature=${randomUUID().replace(/-/g, "")}`;
}

export function serveStoredFiles(app: Hono, controlPath: string): void {
  app.get("/__files/:key", (c) => {
    const file = shelf.get(c.req.param("key"));
    if (!file || !c.req.query("signature")) {
      return c.text("Not found", 404);
    }
    const failure = failures.get(file.documentId);
    if (failure && failure.left > 0) {
      failure.left -= 1;
      return c.text("Storage unavailable", failure.status as 500);
    }
    return new Response(file.bytes, { status: 200, headers: { "content-type": "application/pdf", "content-disposition": `attachment; filename="${file.filename}"` } });
  });
  app.post(`${controlPath}/stored-files`, async (c) => {
    const body = (await c.req.json().catch(() => null)) as { documentId?: unknown; status?: unknown; times?: unknown } | null;
    if (!body || typeof body.documentId !== "string" || typeof body.status !== "number") {
      return c.json({ ok: false, message: "a stored-file failure needs documentId and status" }, 400);
    }
    failures.set(body.documentId, { status: body.status, left: typeof body.times === "number" ? body.times : 1 });
    return c.json({ ok: true });
  });
}

// A one-page PDF holding one line of ASCII text, with its cross-reference table.
export function minimalPdf(line: string): Uint8Array {
  const text = line.replace(/[^\x20-\x7e]/g, "?").replace(/([\\()])/g, "\\$1");
  const stream = `BT /F1 14 Tf 72 760 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

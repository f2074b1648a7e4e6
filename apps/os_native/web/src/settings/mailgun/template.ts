// The checkout e-mail's template engine: "{{name}}" inserts the value HTML-escaped, "{{{name}}}"
// inserts it as it is, a missing or empty value inserts nothing. A name is letters, digits and "_";
// anything else between braces (blanks, "-") is no placeholder and stays as written.
export type TemplateValues = Readonly<Record<string, string | number | null | undefined>>;

const PLACEHOLDER = /\{\{\{([A-Za-z0-9_]+)\}\}\}|\{\{([A-Za-z0-9_]+)\}\}/g;
const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

export function renderTemplate(template: string, values: TemplateValues): string {
  return template.replace(PLACEHOLDER, (_all, raw: string | undefined, escaped: string | undefined) => {
    const value = values[(raw ?? escaped)!];
    const text = value === null || value === undefined ? "" : String(value);
    return raw !== undefined ? text : escapeHtml(text);
  });
}

const ENTITIES: Record<string, string> = { "&nbsp;": " ", "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };

// The plain-text body of a rendered HTML body: the head, scripts and style sheets dropped with their
// contents; line breaks for "br", a blank line after a paragraph, a line per table row and a tab per
// cell; other tags dropped and the six entities decoded in one pass (so "&amp;nbsp;" becomes
// "&nbsp;"), at most one blank line in a row, trimmed.
export function htmlToText(html: string): string {
  return html
    .replace(/<(head|script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/p\s*>/gi, "\n\n")
    .replace(/<\/tr\s*>/gi, "\n")
    .replace(/<\/t[dh]\s*>/gi, "\t")
    .replace(/<[^>]*>/g, "")
    .replace(/&(?:nbsp|amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e]!)
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// The built-in template, used for any field left empty.
export const DEFAULT_SUBJECT = "Potvrda o plaćanju ({{merchantPaymentId}})";

export const DEFAULT_HTML = `<!DOCTYPE html>
<html lang="sr">
<head>
<meta charset="utf-8">
<title>Potvrda o plaćanju</title>
</head>
<body style="margin:0;padding:24px 12px;background:#f1f5f9;font-family:Arial,Helvetica,sans-serif;color:#0f172a;">
<div style="max-width:600px;margin:0 auto;background:#ffffff;border-radius:8px;padding:24px;">
<h1 style="font-size:22px;margin:0 0 16px;">Potvrda o plaćanju</h1>
{{{paymentConfirmationHtml}}}
{{{seatMapHtml}}}
<h2 style="font-size:18px;margin:24px 0 12px;">E-ulaznice</h2>
{{{eticketsHtml}}}
<p style="margin-top:24px;color:#475569;">Za pitanja odgovorite na ovu poruku.</p>
</div>
</body>
</html>`;

export const DEFAULT_TEXT = `Potvrda o plaćanju

{{paymentConfirmationText}}

E-ULAZNICE
{{ticketsText}}

Za pitanja odgovorite na ovu poruku.`;

export interface TemplateFields {
  checkoutEmailSubject: string;
  checkoutEmailHtml: string;
  checkoutEmailText: string;
}

export interface RenderedEmail {
  subject: string;
  html: string;
  text: string;
}

// Each field, or the default when it is empty after trimming, filled from the values. An own HTML
// body without an own text body gets its text derived from the rendered HTML (the default text would
// not match it); with both empty, the default text is used.
export function renderEmail(fields: TemplateFields, values: TemplateValues): RenderedEmail {
  const own = (text: string) => text.trim() !== "";
  const subject = renderTemplate(own(fields.checkoutEmailSubject) ? fields.checkoutEmailSubject : DEFAULT_SUBJECT, values);
  const html = renderTemplate(own(fields.checkoutEmailHtml) ? fields.checkoutEmailHtml : DEFAULT_HTML, values);
  const text = own(fields.checkoutEmailText)
    ? renderTemplate(fields.checkoutEmailText, values)
    : own(fields.checkoutEmailHtml)
      ? htmlToText(html)
      : renderTemplate(DEFAULT_TEXT, values);
  return { subject, html, text };
}

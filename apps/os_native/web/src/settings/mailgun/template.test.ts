import { describe, expect, it } from "vitest";

import { previewValues, SAMPLE } from "./preview";
import { DEFAULT_HTML, htmlToText, renderEmail, renderTemplate } from "./template";

const NAME = `<b>&"'`;

describe("the template engine", () => {
  it.each([
    ["escaped", "Dear {{customerName}}", "Dear &lt;b&gt;&amp;&quot;&#39;"],
    ["raw", "Dear {{{customerName}}}", `Dear ${NAME}`],
    ["a missing variable", "[{{nobody}}]", "[]"],
    ["an empty variable", "[{{empty}}]", "[]"],
    ["blanks inside the braces", "{{ customerName }}", "{{ customerName }}"],
    ["a name with a dash", "{{customer-name}}", "{{customer-name}}"],
    ["a number", "{{ticketCount}} ticket", "1 ticket"],
    ["two in a row", "{{customerName}}{{{customerName}}}", `&lt;b&gt;&amp;&quot;&#39;${NAME}`],
  ])("%s", (_name, template, out) => {
    expect(renderTemplate(template, { customerName: NAME, empty: "", ticketCount: 1 })).toBe(out);
  });
});

describe("the text derived from HTML", () => {
  it.each([
    ["paragraphs", "<p>a</p><p>b</p>", "a\n\nb"],
    ["a table row", "<tr><td>x</td><td>y</td></tr>", "x\ty"],
    ["an entity decoded once", "&amp;nbsp;", "&nbsp;"],
    ["the six entities", "a&nbsp;b &amp; &lt;c&gt; &quot;d&quot; &#39;e&#39;", `a b & <c> "d" 'e'`],
    ["four newlines", "a\n\n\n\nb", "a\n\nb"],
    ["line breaks", "a<br>b<BR/>c<br />d", "a\nb\nc\nd"],
    ["other tags dropped", '<div class="x"><strong>hi</strong></div>', "hi"],
    ["head, script and style dropped with their contents", "<head><title>T</title></head><script>x()</script><STYLE>p{}</STYLE><p>body</p>", "body"],
  ])("%s", (_name, html, text) => {
    expect(htmlToText(html)).toBe(text);
  });
});

describe("the rendered e-mail", () => {
  const values = previewValues(undefined);
  const empty = { checkoutEmailSubject: "", checkoutEmailHtml: "", checkoutEmailText: "" };

  it("uses the default subject with the sample id when the subject is empty", () => {
    expect(renderEmail({ ...empty, checkoutEmailSubject: "   " }, values).subject).toBe(`Potvrda o plaćanju (${SAMPLE.merchantPaymentId})`);
  });

  it("uses the defaults for empty fields, and derives the text from an own HTML body", () => {
    const defaults = renderEmail(empty, values);
    expect(defaults.html).toContain("Plaćanje je uspešno");
    expect(defaults.html.startsWith(DEFAULT_HTML.slice(0, 15))).toBe(true);
    expect(defaults.text).toContain("E-ULAZNICE\n- Koncert: Večeri klasike");
    const own = renderEmail({ ...empty, checkoutEmailHtml: "<p>Hvala, {{customerName}}</p><p>Iznos: {{amount}} {{currency}}</p>" }, values);
    expect(own.text).toBe(`Hvala, ${SAMPLE.customerName}\n\nIznos: 2,500.00 RSD`);
  });

  it("brands the merchant block with the organisation and keeps its name escaped", () => {
    const v = previewValues({ name: "Short", registrationName: "Veza <Integracije> d.o.o.", logo: null, companyId: "106666616", street: "Nemanjina 4", city: "Beograd", postalCode: "11000", country: "RS" });
    expect(v.paymentConfirmationHtml).toContain("Veza &lt;Integracije&gt; d.o.o.");
    expect(v.paymentConfirmationText).toContain("Adresa: Nemanjina 4, Beograd, 11000, RS");
    expect(v.paymentConfirmationText).toContain("PIB: 106666616");
    expect(v.eticketsHtml).toContain('alt="QR kod"');
  });
});

// The checkout e-mail's preview data: one sample purchase of one ticket, branded with the
// organisation, and the blocks the back end fills in (the payment confirmation in HTML and text, the
// ticket table and list, the seat map and the e-ticket card), with their fixed Serbian texts.
import { create } from "qrcode";

import type { OrganizationProfile } from "../../contract/org.signup";
import type { Infer } from "../../contract/schema";
import { escapeHtml, type TemplateValues } from "./template";

type Profile = Pick<Infer<typeof OrganizationProfile>, "name" | "registrationName" | "logo" | "companyId" | "street" | "city" | "postalCode" | "country">;

const DASH = "—";
const PRODUCT_NAME = "Torvik";

export const SAMPLE = {
  merchantPaymentId: "TRV-2026-000123",
  checkoutId: "chk_sample_0001",
  customerName: "Jelena Petrović",
  customerEmail: "jelena.petrovic@example.com",
  customerPhone: "+381 64 123 4567",
  customerAddress: "Bulevar oslobođenja 12, Novi Sad",
  deliveryAddress: "Elektronska isporuka (e-ulaznica)",
  eventName: "Koncert: Večeri klasike",
  genre: "Koncert",
  location: "Velika sala",
  section: "Parter",
  row: "A",
  seat: "12",
  startsAt: new Date("2026-06-15T20:00:00+02:00"),
  doorsAt: new Date("2026-06-15T19:30:00+02:00"),
  paidAt: new Date("2026-06-15T19:55:00+02:00"),
  duration: "120 min",
  unitPrice: "2,500.00",
  quantity: 1,
  total: "2,500.00",
  currency: "RSD",
  ticketReference: "TKT-7F3K-9Q2M",
  responseCode: "00",
  status: "Odobreno",
  transactionId: "TX-5566778899",
  referenceId: "REF-20260615-0042",
  approvalCode: "AUTH42",
  fallbackAddress: "Knez Mihailova 1, 11000 Beograd, RS",
} as const;

const dateTime = (at: Date) => new Intl.DateTimeFormat("sr-RS", { dateStyle: "medium", timeStyle: "short", timeZone: "Europe/Belgrade" }).format(at);
const shortDate = (at: Date) => new Intl.DateTimeFormat("sr-RS", { day: "2-digit", month: "2-digit", year: "numeric", timeZone: "Europe/Belgrade" }).format(at);
const weekday = (at: Date) => new Intl.DateTimeFormat("sr-RS", { weekday: "long", timeZone: "Europe/Belgrade" }).format(at);
const clock = (at: Date) => new Intl.DateTimeFormat("sr-RS", { hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZone: "Europe/Belgrade" }).format(at);

export interface Branding {
  organisation: string;
  logo: string | null;
  pib: string;
  address: string;
}

export function brandingOf(profile: Profile | undefined): Branding {
  const address = profile ? [profile.street, profile.city, profile.postalCode, profile.country].filter((p): p is string => Boolean(p && p.trim())).join(", ") : "";
  return {
    organisation: profile?.registrationName || profile?.name || PRODUCT_NAME,
    logo: profile?.logo ?? null,
    pib: profile?.companyId ?? DASH,
    address: address || SAMPLE.fallbackAddress,
  };
}

function itemText(): string {
  const seat = [SAMPLE.section, `red ${SAMPLE.row}`, `sedište ${SAMPLE.seat}`].join(", ");
  return [SAMPLE.eventName, seat, `${shortDate(SAMPLE.startsAt)} ${clock(SAMPLE.startsAt)}`, SAMPLE.location].join(" · ");
}

const row = (label: string, value: string) => `<tr><td style="padding:4px 8px;color:#475569;">${escapeHtml(label)}</td><td style="padding:4px 8px;">${escapeHtml(value || DASH)}</td></tr>`;
const section = (title: string, rows: string) => `<h3 style="font-size:15px;margin:16px 0 6px;">${escapeHtml(title)}</h3><table style="border-collapse:collapse;width:100%;">${rows}</table>`;

function ticketsTable(): string {
  const head = ["Proizvod / usluga", "Jed. cena", "Kol.", "Porez", "Ukupno"].map((h) => `<th style="text-align:left;padding:4px 8px;border-bottom:1px solid #e2e8f0;">${h}</th>`).join("");
  const cells = [itemText(), `${SAMPLE.unitPrice} ${SAMPLE.currency}`, String(SAMPLE.quantity), "PDV uključen u cenu", `${SAMPLE.total} ${SAMPLE.currency}`];
  return `<table style="border-collapse:collapse;width:100%;font-size:13px;"><tr>${head}</tr><tr>${cells.map((c) => `<td style="padding:4px 8px;">${escapeHtml(c)}</td>`).join("")}</tr></table>`;
}

function confirmationHtml(b: Branding): string {
  const outcome = `<div style="background:#dcfce7;border:1px solid #16a34a;border-radius:6px;padding:12px;"><strong>Plaćanje je uspešno</strong><div>Račun platne kartice je zadužen u skladu sa prikazanim iznosom transakcije.</div></div>`;
  return [
    outcome,
    section(
      "Podaci o korisniku",
      row("Ime i prezime", SAMPLE.customerName) + row("E-mail", SAMPLE.customerEmail) + row("Adresa korisnika", SAMPLE.customerAddress) + row("Adresa za dostavu", SAMPLE.deliveryAddress) + row("Telefon", SAMPLE.customerPhone),
    ),
    section("Podaci o narudžbini", row("JIB narudžbine (Trgovac)", SAMPLE.merchantPaymentId)),
    ticketsTable(),
    `<p style="text-align:right;"><strong>Ukupan iznos narudžbine: ${SAMPLE.total} ${SAMPLE.currency}</strong></p>`,
    section("Podaci o trgovcu", row("Naziv", b.organisation) + row("PIB", b.pib) + row("Adresa", b.address)),
    section(
      "Podaci o transakciji",
      row("Broj narudžbine", SAMPLE.merchantPaymentId) +
        row("Autorizacioni kod", SAMPLE.approvalCode) +
        row("Status transakcije", SAMPLE.status) +
        row("Kod statusa transakcije", SAMPLE.responseCode) +
        row("Broj transakcije", SAMPLE.transactionId) +
        row("Datum transakcije", dateTime(SAMPLE.paidAt)) +
        row("Iznos transakcije", `${SAMPLE.total} ${SAMPLE.currency}`) +
        row("Referentni ID transakcije", SAMPLE.referenceId),
    ),
  ].join("\n");
}

function confirmationText(b: Branding): string {
  return [
    "ISHOD PLAĆANJA: Plaćanje je uspešno",
    "Račun platne kartice je zadužen u skladu sa prikazanim iznosom transakcije.",
    "",
    "PODACI O KORISNIKU",
    `Ime i prezime: ${SAMPLE.customerName}`,
    `E-mail: ${SAMPLE.customerEmail}`,
    `Telefon: ${SAMPLE.customerPhone}`,
    `Adresa korisnika: ${SAMPLE.customerAddress}`,
    `Adresa za dostavu: ${SAMPLE.deliveryAddress}`,
    "",
    "PODACI O NARUDŽBINI",
    `JIB narudžbine: ${SAMPLE.merchantPaymentId}`,
    `- ${itemText()} | jed. ${SAMPLE.unitPrice} | kol. ${SAMPLE.quantity} | porez: PDV uključen | ukupno: ${SAMPLE.total} ${SAMPLE.currency}`,
    `Ukupno: ${SAMPLE.total} ${SAMPLE.currency}`,
    "",
    "PODACI O TRGOVCU",
    `Naziv: ${b.organisation}`,
    `PIB: ${b.pib}`,
    `Adresa: ${b.address}`,
    "",
    "PODACI O TRANSAKCIJI",
    `Broj narudžbine: ${SAMPLE.merchantPaymentId}`,
    `Autorizacioni kod: ${SAMPLE.approvalCode}`,
    `Status transakcije: ${SAMPLE.status}`,
    `Kod statusa transakcije: ${SAMPLE.responseCode}`,
    `Broj transakcije: ${SAMPLE.transactionId}`,
    `Datum transakcije: ${dateTime(SAMPLE.paidAt)}`,
    `Iznos transakcije: ${SAMPLE.total} ${SAMPLE.currency}`,
    `Referentni ID transakcije: ${SAMPLE.referenceId}`,
  ].join("\n");
}

// The QR code as an SVG data address (no script, no outside fetch).
function qrDataUrl(text: string): string {
  const { modules } = create(text, { errorCorrectionLevel: "M" });
  const cells: string[] = [];
  for (let r = 0; r < modules.size; r += 1) {
    for (let c = 0; c < modules.size; c += 1) {
      if (modules.get(r, c)) {
        cells.push(`M${c + 2} ${r + 2}h1v1h-1z`);
      }
    }
  }
  const side = modules.size + 4;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges"><rect width="100%" height="100%" fill="#fff"/><path d="${cells.join("")}" fill="#000"/></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

function cell(label: string, value: string, extra?: string): string {
  return `<td style="padding:6px;vertical-align:top;width:50%;"><div style="font-size:11px;color:#64748b;text-transform:uppercase;">${label}</div><div style="font-weight:bold;">${escapeHtml(value)}</div>${extra ? `<div style="font-size:12px;color:#475569;">${escapeHtml(extra)}</div>` : ""}</td>`;
}

function eticketHtml(b: Branding): string {
  const head = b.logo ? `<img src="${escapeHtml(b.logo)}" alt="${escapeHtml(b.organisation)}" style="max-width:280px;max-height:60px;">` : `<strong>${escapeHtml(b.organisation)}</strong>`;
  return `<div style="max-width:420px;border:1px solid #cbd5e1;border-radius:10px;padding:16px;margin:0 auto;">
<div>${head}</div>
<div style="font-size:12px;color:#64748b;">E-Ulaznica · ${escapeHtml(SAMPLE.ticketReference)}</div>
<div style="display:flex;justify-content:space-between;font-size:11px;text-transform:uppercase;color:#b91c1c;margin-top:8px;"><span>${escapeHtml(SAMPLE.genre)}</span><span></span></div>
<div style="color:#475569;">${escapeHtml(SAMPLE.genre)}</div>
<div style="font-size:20px;font-weight:bold;margin:4px 0 8px;">${escapeHtml(SAMPLE.eventName)}</div>
<table style="width:100%;border-collapse:collapse;"><tr>${cell("Datum", shortDate(SAMPLE.startsAt), weekday(SAMPLE.startsAt))}${cell("Početak", clock(SAMPLE.startsAt), `ulaz od ${clock(SAMPLE.doorsAt)}`)}</tr><tr>${cell("Scena", SAMPLE.location, `trajanje ${SAMPLE.duration}`)}${cell("Cena", `${SAMPLE.unitPrice} ${SAMPLE.currency}`)}</tr></table>
<table style="width:100%;border-collapse:collapse;margin-top:6px;"><tr>${cell("Sekcija", SAMPLE.section)}${cell("Red", SAMPLE.row)}${cell("Sedište", SAMPLE.seat)}</tr></table>
<div style="border-top:1px dashed #94a3b8;margin-top:12px;padding-top:12px;text-align:center;">
<div style="font-size:12px;color:#475569;">Skenirajte na ulazu</div>
<img src="${qrDataUrl(SAMPLE.ticketReference)}" alt="QR kod" width="220" height="220">
<div style="font-size:12px;color:#475569;">Skenirajte pre početka predstave</div>
</div>
</div>`;
}

function seatMapHtml(): string {
  const seats = Array.from({ length: 16 }, (_v, i) => {
    const bought = i + 1 === Number(SAMPLE.seat);
    return `<span style="display:inline-block;width:14px;height:14px;margin:1px;border-radius:3px;background:${bought ? "#dc2626" : "#cbd5e1"};"></span>`;
  }).join("");
  return `<div style="margin:16px 0;"><div style="font-size:12px;color:#475569;">Red ${SAMPLE.row}</div>${seats}</div>`;
}

export function previewValues(profile: Profile | undefined): TemplateValues {
  const b = brandingOf(profile);
  return {
    merchantPaymentId: SAMPLE.merchantPaymentId,
    paymentConfirmationHtml: confirmationHtml(b),
    paymentConfirmationText: confirmationText(b),
    seatMapHtml: seatMapHtml(),
    eticketsHtml: eticketHtml(b),
    customerName: SAMPLE.customerName,
    customerEmail: SAMPLE.customerEmail,
    amount: SAMPLE.total,
    currency: SAMPLE.currency,
    ticketsHtml: ticketsTable(),
    ticketsText: `- ${itemText()} [${SAMPLE.ticketReference}]`,
    greeting: SAMPLE.customerName ? `Poštovani/a ${SAMPLE.customerName},` : "Poštovani/a,",
    checkoutId: SAMPLE.checkoutId,
    ticketCount: SAMPLE.quantity,
  };
}

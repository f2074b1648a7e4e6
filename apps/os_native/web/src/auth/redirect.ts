// The "redirect" search parameter of the public pages is followed only when it is a path of this
// application: a leading "/", not "//" or "/\", and no scheme or host once decoded. Anything else is "/".
const BASE = "http://torvik.invalid";

function decodedForms(raw: string): string[] | null {
  const forms = [raw];
  let current = raw;
  // Encoded twice ("%252F") still decodes to what a later step might read.
  for (let i = 0; i < 3; i += 1) {
    let next: string;
    try {
      next = decodeURIComponent(current);
    } catch {
      return null;
    }
    if (next === current) {
      break;
    }
    forms.push(next);
    current = next;
  }
  return forms;
}

function isOwnPath(form: string): boolean {
  if (!form.startsWith("/") || form.startsWith("//") || form.startsWith("/\\")) {
    return false;
  }
  // Control characters (a tab or a line break inside "/\t/evil") are dropped by URL parsers.
  if (/[\u0000-\u001f\u007f]/.test(form)) {
    return false;
  }
  try {
    return new URL(form, BASE).origin === BASE;
  } catch {
    return false;
  }
}

export function safeRedirect(raw: unknown): string {
  if (typeof raw !== "string" || raw === "") {
    return "/";
  }
  const forms = decodedForms(raw);
  return forms !== null && forms.every(isOwnPath) ? raw : "/";
}

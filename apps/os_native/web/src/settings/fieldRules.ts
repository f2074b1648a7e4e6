// Field rules the settings forms share: the address check and how a typed text is sent.

// Empty, or an http or https address.
export function httpUrlOrEmpty(value: string): boolean {
  const trimmed = value.trim();
  if (trimmed === "") {
    return true;
  }
  try {
    const url = new URL(trimmed);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
  } catch {
    return false;
  }
}

// A text as sent: trimmed, and an empty one as null.
export function orNull(text: string): string | null {
  return text.trim() === "" ? null : text.trim();
}

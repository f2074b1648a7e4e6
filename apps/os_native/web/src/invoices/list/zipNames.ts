// A name from the back end as one plain entry of the archive: no folder part (a slash or backslash would
// place the file elsewhere when the archive is unpacked, "../" outside its folder), no control
// characters, no leading dots; an empty one becomes "document.pdf".
export function archiveEntryName(name: string): string {
  const plain = name
    .replace(/[\u0000-\u001f\u007f]/g, "")
    .replace(/[\\/]+/g, "-")
    .replace(/^[.\s]+/, "")
    .trim();
  return plain === "" ? "document.pdf" : plain;
}

// Names inside the PDF archive: plain entries (above), unique ignoring case, a repeat getting " (2)",
// " (3)" … before its extension.
export function uniqueNames(): (name: string) => string {
  const taken = new Set<string>();
  return (raw: string) => {
    const name = archiveEntryName(raw);
    const dot = name.lastIndexOf(".");
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : "";
    let candidate = name;
    for (let n = 2; taken.has(candidate.toLowerCase()); n += 1) {
      candidate = `${stem} (${n})${ext}`;
    }
    taken.add(candidate.toLowerCase());
    return candidate;
  };
}

// The search button's target: the command palette registers its opener here when it mounts.
let opener: (() => void) | null = null;

export function setCommandPaletteOpener(open: (() => void) | null): void {
  opener = open;
}

export function openCommandPalette(): void {
  opener?.();
}

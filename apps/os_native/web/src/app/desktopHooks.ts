// Start-up work that runs only inside the desktop program, in a fixed order: the offline ticket
// admissions' outbox handler, the connectivity probe and synchronisation wiring, the native SDC
// transport, the fiscal device status reporter, the till health report. Each area registers its own.
export const DESKTOP_HOOK_ORDER = ["ticketAdmissions", "connectivitySync", "sdcTransport", "deviceStatus", "tillHealth"] as const;
export type DesktopHookName = (typeof DESKTOP_HOOK_ORDER)[number];

const hooks = new Map<DesktopHookName, () => void>();

export function registerDesktopHook(name: DesktopHookName, run: () => void): void {
  hooks.set(name, run);
}

// One failing hook is logged and does not stop the next.
export function runDesktopHooks(onError: (name: string, error: unknown) => void): DesktopHookName[] {
  const ran: DesktopHookName[] = [];
  for (const name of DESKTOP_HOOK_ORDER) {
    const run = hooks.get(name);
    if (!run) {
      continue;
    }
    try {
      run();
      ran.push(name);
    } catch (error) {
      onError(name, error);
    }
  }
  return ran;
}

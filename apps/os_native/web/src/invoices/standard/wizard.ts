// The narrow-screen creation wizard: three steps, moving clamped to them, and what keeps "Next" back.
export const WIZARD_STEPS = 3;

export function clampStep(step: number): number {
  if (!Number.isFinite(step)) {
    return 1;
  }
  return Math.min(WIZARD_STEPS, Math.max(1, Math.trunc(step)));
}

// Why "Next" is disabled on a step, as a message key; null when it may be pressed.
export function nextBlocked(step: number, state: { efaktura: boolean; hasPartner: boolean; lineCount: number }): string | null {
  const at = clampStep(step);
  if (at === 1 && state.efaktura && !state.hasPartner) {
    return "invoices.wizardPartnerRequired";
  }
  if (at === 2 && state.lineCount === 0) {
    return "invoices.mobileNeedItem";
  }
  return null;
}

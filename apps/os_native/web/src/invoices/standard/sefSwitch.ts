// The buyer's registration on SEF and the e-invoicing switch that follows it until changed by hand.
export type SefState = "checking" | "registered" | "not_registered" | "unverified";

export interface SefCheck {
  status: "registered" | "not_registered" | "unknown";
  verified: boolean;
  checkedAt?: Date | null | undefined;
}

// A verified answer names the state; anything else (an unverified answer, a failed check) is
// "unverified".
export function sefStateOf(pending: boolean, answer: SefCheck | undefined): SefState {
  if (pending) {
    return "checking";
  }
  if (answer && answer.verified && (answer.status === "registered" || answer.status === "not_registered")) {
    return answer.status;
  }
  return "unverified";
}

// Where the switch goes by itself: off without a buyer TIN, off for a buyer not on SEF, on otherwise
// (registered, or not known for sure). Null while the check is still running.
export function followedSwitch(buyerTin: string | null | undefined, state: SefState | null): boolean | null {
  if ((buyerTin ?? "").trim() === "") {
    return false;
  }
  if (state === "checking") {
    return null;
  }
  return state !== "not_registered";
}

export interface SwitchState {
  on: boolean;
  byHand: boolean;
}

export type SwitchEvent =
  | { kind: "hand"; on: boolean }
  // Another buyer chosen: the switch follows again.
  | { kind: "buyer" }
  | { kind: "follow"; value: boolean | null }
  // A currency other than RSD, or the fiscal mode: e-invoicing off.
  | { kind: "off" };

export function switchStep(state: SwitchState, event: SwitchEvent): SwitchState {
  switch (event.kind) {
    case "hand":
      return { on: event.on, byHand: true };
    case "buyer":
      return { ...state, byHand: false };
    case "follow":
      return state.byHand || event.value === null ? state : { ...state, on: event.value };
    case "off":
      return { ...state, on: false };
  }
}

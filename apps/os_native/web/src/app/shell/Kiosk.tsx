// The door-mode kiosk: shown by the root instead of the shell while door mode is on.
import { DoorModeKiosk } from "../../events/doorMode/DoorModeDialogs";

export default function Kiosk() {
  return <DoorModeKiosk />;
}

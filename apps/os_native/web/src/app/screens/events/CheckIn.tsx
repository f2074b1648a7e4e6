// Its own module: the check-in screen lives with the events screens; door mode fills the header slot.
import { useParams } from "@tanstack/react-router";

import { CheckInScreen } from "../../../events/checkIn/CheckInScreen";
import { DoorModeButton } from "../../../events/doorMode/DoorModeDialogs";

export default function Screen() {
  const { displayId } = useParams({ strict: false }) as { displayId: string };
  return <CheckInScreen displayId={displayId} offlineCheckInEnabled headerActions={<DoorModeButton displayId={displayId} />} />;
}

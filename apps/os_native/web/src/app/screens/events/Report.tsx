// Its own module: the screen's work arrives with its area; until then it shows its title.
import { ScreenPlaceholder } from "../ScreenPlaceholder";

export default function Screen() {
  return <ScreenPlaceholder id="eventReport" />;
}

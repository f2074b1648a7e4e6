// Its own module: one engagement's page, by the id in the address.
import { useParams } from "@tanstack/react-router";

import EngagementPage from "../../../engagements/EngagementPage";

export default function Screen() {
  const { engagementId } = useParams({ strict: false }) as { engagementId: string };
  return <EngagementPage key={engagementId} engagementId={engagementId} />;
}

// Its own module: one partner's page, by the id in the address.
import { useParams } from "@tanstack/react-router";

import PartnerPage from "../../../partners/PartnerPage";

export default function Screen() {
  const { partnerId } = useParams({ strict: false }) as { partnerId: string };
  return <PartnerPage key={partnerId} partnerId={partnerId} />;
}

// After a company claim: the menu and route checks of the account without a company go, every cached
// read is taken again (the session and the organisation list with it), and the window opens "/".
import type { QueryClient } from "@tanstack/react-query";

import { dropSessionQueries } from "../query/queryClient";

export async function afterClaim(client: QueryClient, navigate: (to: string) => void): Promise<void> {
  dropSessionQueries(client);
  await client.invalidateQueries();
  navigate("/");
}

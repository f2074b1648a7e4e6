// The page's shared services: one query cache, one contract client with the session's token, the
// sign-in client and the offline session record.
import { createAppClient } from "../contract/appClient";
import { connectivity } from "../core/connectivity";
import { createQueryClient } from "../query/queryClient";
import { authClient } from "../session/authClient";
import { offlineSession } from "../session/offlineSession";
import { sessionToken } from "../session/token";

export const queryClient = createQueryClient(connectivity);
export const api = createAppClient({ getToken: () => sessionToken.getToken(), monitor: connectivity });
export { authClient, connectivity, offlineSession, sessionToken };

export const SESSION_QUERY_KEY = ["auth", "session"] as const;

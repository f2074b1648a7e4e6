// The page's one app lock (over the session token) and one door mode, as the root and the settings use them.
import { DoorMode } from "../events/doorMode/doorMode";
import { AppLock } from "../session/appLock";
import { sessionToken } from "../session/token";

export const appLock = new AppLock({ token: sessionToken });
export const doorMode = new DoorMode();

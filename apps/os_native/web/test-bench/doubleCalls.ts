// The calls the back-end double logged (/__double/calls), as the browser tests read them: each test
// area keeps to the calls made with its own session token, so areas running side by side never
// count each other's.
import { origins } from "./origins";

export interface DoubleCall {
  proc: string;
  input: Record<string, unknown>;
  headers: Record<string, string>;
}

// The calls made with `token`, oldest first; only those of `proc` when it is given.
export async function callsWithToken(token: string, proc?: string): Promise<DoubleCall[]> {
  const all = (await (await fetch(`${origins.double}/__double/calls`)).json()) as DoubleCall[];
  return all.filter((c) => c.headers.authorization === `Bearer ${token}` && (proc === undefined || c.proc === proc));
}

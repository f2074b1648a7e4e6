import { describe, expect, it } from "vitest";

import { AuthClient } from "./authClient";
import { SessionToken, type TokenStorage } from "./token";

class FakeStorage implements TokenStorage {
  readonly values = new Map<string, string>();
  async get(key: string) {
    return this.values.get(key) ?? null;
  }
  async set(key: string, value: string) {
    this.values.set(key, value);
  }
  async remove(key: string) {
    this.values.delete(key);
  }
}

interface Seen {
  url: string;
  init: RequestInit;
}

function setup(answer: (seen: Seen) => Response) {
  const storage = new FakeStorage();
  const token = new SessionToken(() => storage);
  const seen: Seen[] = [];
  const client = new AuthClient({
    baseUrl: "http://127.0.0.1:9/api/auth",
    token,
    fetch: async (url, init) => {
      const s = { url, init };
      seen.push(s);
      return answer(s);
    },
  });
  return { storage, token, seen, client };
}

const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });

describe("the sign-in client", () => {
  it("sends the five calls to their paths with credentials, and the bearer once one is held", async () => {
    const { client, seen, token } = setup(() => json(200, {}));
    await client.signInEmail({ email: "a@b.rs", password: "pw" });
    await token.setToken("t1");
    await client.signUpEmail({ name: "A", email: "a@b.rs", password: "pw" });
    await client.signOut();
    await client.getSession({ disableCookieCache: true });
    await client.acceptInvitation({ invitationId: "inv" });
    expect(seen.map((s) => `${s.init.method} ${s.url}`)).toEqual([
      "POST http://127.0.0.1:9/api/auth/sign-in/email",
      "POST http://127.0.0.1:9/api/auth/sign-up/email",
      "POST http://127.0.0.1:9/api/auth/sign-out",
      "GET http://127.0.0.1:9/api/auth/get-session?disableCookieCache=true",
      "POST http://127.0.0.1:9/api/auth/organization/accept-invitation",
    ]);
    expect(seen.every((s) => s.init.credentials === "include")).toBe(true);
    const auth = seen.map((s) => (s.init.headers as Record<string, string>).Authorization);
    expect(auth).toEqual([undefined, "Bearer t1", "Bearer t1", "Bearer t1", "Bearer t1"]);
    expect(JSON.parse(seen[0]!.init.body as string)).toEqual({ email: "a@b.rs", password: "pw" });
  });

  it("stores the token of set-auth-token under torvik-session, and a 401 removes it", async () => {
    let next: Response = json(200, { user: { id: "u1" } }, { "set-auth-token": "fresh" });
    const { client, storage, token } = setup(() => next);
    await client.signInEmail({ email: "a@b.rs", password: "pw" });
    expect(storage.values.get("torvik.auth.token")).toBe("fresh");
    expect(await token.getToken()).toBe("fresh");

    next = json(401, { message: "Unauthorized" });
    const got = await client.getSession();
    expect(got.error?.status).toBe(401);
    expect(storage.values.size).toBe(0);
    expect(await token.getToken()).toBeNull();
  });

  it("a 401 that renews the token keeps the renewed one; a refusal's message comes back as a value", async () => {
    const { client, storage } = setup(() => json(401, { message: "Invalid email or password" }, { "set-auth-token": "again" }));
    const got = await client.signInEmail({ email: "a@b.rs", password: "bad" });
    expect(got).toEqual({ data: null, error: expect.objectContaining({ status: 401, message: "Invalid email or password" }) });
    expect(storage.values.get("torvik.auth.token")).toBe("again");
  });

  it("reads the stored token once and keeps it in memory; setMemoryToken leaves the storage alone", async () => {
    const storage = new FakeStorage();
    storage.values.set("torvik.auth.token", "kept");
    const token = new SessionToken(() => storage);
    expect(await token.getToken()).toBe("kept");
    storage.values.clear();
    expect(await token.getToken()).toBe("kept");
    token.setMemoryToken(null);
    expect(await token.getToken()).toBeNull();
    token.setMemoryToken("sealed");
    expect(storage.values.size).toBe(0);
    expect(await token.getToken()).toBe("sealed");
  });
});

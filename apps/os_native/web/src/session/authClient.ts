// The sign-in service's client: its calls under the server URL + API path + "/auth", each with the
// bearer token when one is held, the browser's credentials and the contract client's read time-out.
// Every answer passes the response hook: "set-auth-token" renews the token, a 401 clears it.
import { apiBaseUrl, fetchWithReadTimeout, READ_TIMEOUT_MS, type FetchLike } from "../contract/client";
import { settings } from "../core/settings";
import { connectivity } from "../core/connectivity";
import { localeHeaders } from "../i18n/locale";
import { sessionToken, type SessionToken } from "./token";

export const AUTH_TOKEN_HEADER = "set-auth-token";

export interface SessionUser {
  id: string;
  name: string | null;
  email: string | null;
  image: string | null;
}

export interface Session {
  user: SessionUser | null;
  session: { activeOrganizationId: string | null } | null;
}

// A refusal of the sign-in service: its status and the message of its error field.
export class AuthError extends Error {
  override readonly name = "AuthError";
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export type AuthResult<T> = { data: T; error: null } | { data: null; error: AuthError };

export interface AuthClientOptions {
  baseUrl?: string;
  token?: SessionToken;
  fetch?: FetchLike;
  readTimeoutMs?: number;
  onReadTimeout?: () => void;
}

export function authBaseUrl(): string {
  return `${apiBaseUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH)}/auth`;
}

function errorMessage(body: unknown, status: number): string {
  if (typeof body === "object" && body !== null) {
    const b = body as { message?: unknown; error?: unknown };
    if (typeof b.message === "string" && b.message !== "") {
      return b.message;
    }
    if (typeof b.error === "object" && b.error !== null && typeof (b.error as { message?: unknown }).message === "string") {
      return (b.error as { message: string }).message;
    }
    if (typeof b.error === "string") {
      return b.error;
    }
  }
  return `HTTP ${status}`;
}

export interface OrgMember {
  id: string;
  userId: string;
  role: string;
  user: { name?: string | null; email: string };
}

export interface OrgInvitation {
  id: string;
  email: string;
  role: string | null;
  status: string;
  expiresAt: string;
}

export interface OrgRole {
  id: string;
  role: string;
  displayName?: string | null;
  permission: unknown;
}

export class AuthClient {
  private readonly baseUrl: string | undefined;
  private readonly token: SessionToken;
  private readonly fetchImpl: FetchLike;
  private readonly readTimeoutMs: number;
  private readonly onReadTimeout: () => void;

  constructor(options: AuthClientOptions = {}) {
    this.baseUrl = options.baseUrl;
    this.token = options.token ?? sessionToken;
    this.fetchImpl = options.fetch ?? ((input, init) => fetch(input, init));
    this.readTimeoutMs = options.readTimeoutMs ?? READ_TIMEOUT_MS;
    this.onReadTimeout = options.onReadTimeout ?? (() => connectivity.markUnreachable());
  }

  signInEmail(body: { email: string; password: string }): Promise<AuthResult<Session>> {
    return this.call("POST", "/sign-in/email", body);
  }

  signUpEmail(body: { name: string; email: string; password: string }): Promise<AuthResult<Session>> {
    return this.call("POST", "/sign-up/email", body);
  }

  signOut(): Promise<AuthResult<unknown>> {
    return this.call("POST", "/sign-out", {});
  }

  getSession(options: { disableCookieCache?: boolean } = {}): Promise<AuthResult<Session>> {
    return this.call("GET", options.disableCookieCache ? "/get-session?disableCookieCache=true" : "/get-session");
  }

  acceptInvitation(body: { invitationId: string }): Promise<AuthResult<unknown>> {
    return this.call("POST", "/organization/accept-invitation", body);
  }

  // The organisation's members, invitations and custom roles. The path is the call's name written
  // with hyphens; a call taking only a query is a GET, one with body fields a POST.
  readonly organization = {
    listMembers: (query: { organizationId: string; limit?: number }) => this.orgCall<{ members: OrgMember[] }>("listMembers", query, true),
    listInvitations: (query: { organizationId: string }) => this.orgCall<OrgInvitation[]>("listInvitations", query, true),
    listRoles: (query: { organizationId: string }) => this.orgCall<OrgRole[]>("listRoles", query, true),
    inviteMember: (body: { email: string; role: string; organizationId: string; resend: boolean }) => this.orgCall<unknown>("inviteMember", body),
    cancelInvitation: (body: { invitationId: string }) => this.orgCall<unknown>("cancelInvitation", body),
    updateMemberRole: (body: { memberId: string; role: string; organizationId: string }) => this.orgCall<unknown>("updateMemberRole", body),
    removeMember: (body: { memberIdOrEmail: string; organizationId: string }) => this.orgCall<unknown>("removeMember", body),
    createRole: (body: { organizationId: string; role: string; permission: Record<string, string[]>; additionalFields: { displayName: string } }) =>
      this.orgCall<unknown>("createRole", body),
    updateRole: (body: { organizationId: string; roleId: string; data: { permission: Record<string, string[]>; additionalFields: { displayName: string } } }) =>
      this.orgCall<unknown>("updateRole", body),
    deleteRole: (body: { organizationId: string; roleId: string }) => this.orgCall<unknown>("deleteRole", body),
  };

  private orgCall<T>(name: string, input: Record<string, unknown>, query = false): Promise<AuthResult<T>> {
    const path = `/organization/${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
    if (!query) {
      return this.call("POST", path, input);
    }
    const params = new URLSearchParams(Object.entries(input).map(([k, v]) => [k, String(v)]));
    return this.call("GET", `${path}?${params.toString()}`);
  }

  // Network failures and time-outs are thrown (the caller tells them from refusals); refusals of the
  // service come back as values after the response hook has run.
  private async call<T>(method: string, path: string, body?: unknown): Promise<AuthResult<T>> {
    const headers: Record<string, string> = { Accept: "application/json", ...localeHeaders() };
    const token = await this.token.getToken();
    if (token) {
      headers.Authorization = `Bearer ${token}`;
    }
    const init: RequestInit = { method, headers, credentials: "include" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const url = `${this.baseUrl ?? authBaseUrl()}${path}`;
    const { response, bytes } = await fetchWithReadTimeout(this.fetchImpl, url, init, this.readTimeoutMs, this.onReadTimeout);
    await this.responseHook(response);
    let parsed: unknown = null;
    const text = new TextDecoder().decode(bytes);
    if (text.trim() !== "") {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = null;
      }
    }
    if (!response.ok) {
      return { data: null, error: new AuthError(response.status, errorMessage(parsed, response.status)) };
    }
    return { data: parsed as T, error: null };
  }

  private async responseHook(response: Response): Promise<void> {
    const renewed = response.headers.get(AUTH_TOKEN_HEADER);
    if (renewed) {
      await this.token.setToken(renewed);
    } else if (response.status === 401) {
      await this.token.clearToken();
    }
  }
}

export const authClient = new AuthClient();

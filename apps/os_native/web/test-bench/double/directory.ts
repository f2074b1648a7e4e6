// Who the double knows, as it changes while tests run: the seed's users and organisations plus those
// that sign-up, a company claim and an invitation add; each user's memberships and active
// organisation; the invitations; the companies of the business register, with claim codes sent and
// registrations waiting for their sign-up; and answers a test scripts for one input.
import type { Role, Seed, SeedOrganisation, SeedUser } from "./seeds";

export interface Invitation {
  id: string;
  organisationId: string;
  email: string;
  role: Role;
  accepted: boolean;
}

// A company of the business register as the registration procedures find it.
export interface RegisterCompany {
  registrationNumber: string;
  pib: string;
  name: string;
  street?: string;
  city?: string;
  postalCode?: string;
  // Without one, only the SEF key or an access request can prove the company.
  email?: string;
  source: "registry" | "apr" | "existing_org";
}

// The code every claim sends in the double; any other six digits are refused as invalid_code.
export const CLAIM_CODE = "246810";
const ALL_FEATURES = ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] as const;

export function maskEmail(email: string): string {
  const [local = "", domain = ""] = email.split("@");
  return `${local.slice(0, 1)}${"*".repeat(Math.max(local.length - 1, 1))}@${domain}`;
}

// Numbers beginning "2" are companies with a registered e-mail, "3" without one; the rest are unknown.
export function registerCompany(registrationNumber: string): RegisterCompany | undefined {
  const kind = registrationNumber[0];
  if (kind !== "2" && kind !== "3") {
    return undefined;
  }
  const company: RegisterCompany = {
    registrationNumber,
    pib: `1${registrationNumber}`,
    name: `Firma ${registrationNumber} d.o.o.`,
    street: "Bulevar oslobođenja 12",
    city: "Novi Sad",
    postalCode: "21000",
    source: "apr",
  };
  if (kind === "2") {
    company.email = `kancelarija.${registrationNumber}@firma.test`;
  }
  return company;
}

export function companyByPib(pib: string): RegisterCompany | undefined {
  return /^1\d{8}$/.test(pib) ? registerCompany(pib.slice(1)) : undefined;
}

export interface Scripted {
  // "group.name"
  proc: string;
  // The input's registrationNumber or companyId this answer is for.
  key: string;
  // The answer; without one the double answers as it would, after the delay.
  answer?: unknown;
  // Real milliseconds before answering.
  delayMs?: number;
  // How many calls it answers; all of them when absent.
  times?: number;
}

export class Directory {
  readonly users: SeedUser[];
  readonly organisations: SeedOrganisation[];
  private readonly memberships = new Map<string, Map<string, Role>>();
  private readonly active = new Map<string, string | null>();
  readonly invitations = new Map<string, Invitation>();
  // PIB → the address a claim code went to.
  readonly claimsSent = new Map<string, string>();
  // E-mail → the company its sign-up creates.
  readonly pending = new Map<string, RegisterCompany>();
  readonly accessRequests = new Map<string, number>();
  private scripted: (Scripted & { left: number })[] = [];
  private next = 1;

  constructor(
    private readonly seed: Seed,
    private readonly onNewOrganisation: (org: SeedOrganisation) => void = () => {},
  ) {
    this.users = seed.users.map((u) => ({ ...u }));
    this.organisations = [...seed.organisations];
    for (const user of seed.users) {
      const roles = new Map<string, Role>();
      if (user.organisationId) {
        roles.set(user.organisationId, user.role);
      }
      for (const extra of user.memberOf ?? []) {
        roles.set(extra.organisationId, extra.role);
      }
      this.memberships.set(user.id, roles);
      this.active.set(user.id, user.organisationId);
    }
    for (const invitation of seed.invitations ?? []) {
      this.invitations.set(invitation.id, { ...invitation, accepted: false });
    }
  }

  byToken(token: string): SeedUser | undefined {
    return this.users.find((u) => u.token === token);
  }

  byEmail(email: unknown): SeedUser | undefined {
    return this.users.find((u) => u.email === email);
  }

  activeOrganisation(user: SeedUser): SeedOrganisation | null {
    const id = this.active.get(user.id) ?? null;
    return id === null ? null : (this.organisations.find((o) => o.id === id) ?? null);
  }

  roleIn(user: SeedUser, organisationId: string | undefined): Role | null {
    return organisationId === undefined ? null : (this.memberships.get(user.id)?.get(organisationId) ?? null);
  }

  organisationsOf(user: SeedUser): SeedOrganisation[] {
    const ids = this.memberships.get(user.id) ?? new Map();
    return this.organisations.filter((o) => ids.has(o.id));
  }

  setActive(user: SeedUser, organisationId: string): boolean {
    if (!this.memberships.get(user.id)?.has(organisationId)) {
      return false;
    }
    this.active.set(user.id, organisationId);
    return true;
  }

  private join(user: SeedUser, organisationId: string, role: Role): void {
    let roles = this.memberships.get(user.id);
    if (!roles) {
      roles = new Map();
      this.memberships.set(user.id, roles);
    }
    roles.set(organisationId, role);
    this.active.set(user.id, organisationId);
  }

  // The organisation of a company's PIB, made on first use.
  organisationOf(company: RegisterCompany): SeedOrganisation {
    const known = this.organisations.find((o) => o.pib === company.pib);
    if (known) {
      return known;
    }
    const org: SeedOrganisation = { id: `org-${company.pib}`, name: company.name, pib: company.pib, features: ALL_FEATURES };
    this.organisations.push(org);
    this.onNewOrganisation(org);
    return org;
  }

  // A new account; a registration waiting for this e-mail makes its company the account's own.
  signUp(body: { name: string; email: string }): SeedUser | string {
    if (this.byEmail(body.email)) {
      return "User already exists";
    }
    const n = this.next++;
    const user: SeedUser = { id: `user-new-${n}`, name: body.name, email: body.email, token: `signup-${n}-token`, role: "owner", organisationId: null };
    this.users.push(user);
    this.memberships.set(user.id, new Map());
    this.active.set(user.id, null);
    const company = this.pending.get(body.email);
    if (company) {
      this.pending.delete(body.email);
      this.join(user, this.organisationOf(company).id, "owner");
    }
    return user;
  }

  // null when accepted; otherwise the service's refusal message.
  acceptInvitation(user: SeedUser, id: string): string | null {
    const invitation = this.invitations.get(id);
    if (!invitation) {
      return "Invitation not found";
    }
    if (invitation.accepted) {
      return "Invitation already accepted";
    }
    if (invitation.email !== user.email) {
      return "You are not the recipient of the invitation";
    }
    invitation.accepted = true;
    this.join(user, invitation.organisationId, invitation.role);
    return null;
  }

  claim(user: SeedUser, company: RegisterCompany): SeedOrganisation | "already_member" {
    const org = this.organisationOf(company);
    if (this.memberships.get(user.id)?.has(org.id)) {
      return "already_member";
    }
    this.join(user, org.id, "owner");
    return org;
  }

  script(entry: Scripted): void {
    this.scripted.push({ ...entry, left: entry.times ?? Number.POSITIVE_INFINITY });
  }

  // The scripted entry for this procedure and input, if a test gave one.
  scriptedFor(proc: string, input: unknown): Scripted | undefined {
    const fields = (input ?? {}) as { registrationNumber?: unknown; companyId?: unknown; id?: unknown };
    const key = String(fields.registrationNumber ?? fields.companyId ?? fields.id ?? "");
    const found = this.scripted.find((s) => s.proc === proc && s.key === key && s.left > 0);
    if (!found) {
      return undefined;
    }
    found.left -= 1;
    return found;
  }
}

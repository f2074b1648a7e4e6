// What a failed call hands its caller: an error value built from the service's error record or from
// the HTTP status, a validation failure of the answer, or (from the fetch) a transport error.
import type { ErrorMap } from "./dsl";

// Codes taken when an error answer carries no error record, and their default messages.
export const COMMON_CODES: readonly { code: string; status: number; message: string }[] = [
  { code: "BAD_REQUEST", status: 400, message: "Bad Request" },
  { code: "UNAUTHORIZED", status: 401, message: "Unauthorized" },
  { code: "FORBIDDEN", status: 403, message: "Forbidden" },
  { code: "NOT_FOUND", status: 404, message: "Not Found" },
  { code: "METHOD_NOT_SUPPORTED", status: 405, message: "Method Not Supported" },
  { code: "NOT_ACCEPTABLE", status: 406, message: "Not Acceptable" },
  { code: "TIMEOUT", status: 408, message: "Request Timeout" },
  { code: "CONFLICT", status: 409, message: "Conflict" },
  { code: "PRECONDITION_FAILED", status: 412, message: "Precondition Failed" },
  { code: "PAYLOAD_TOO_LARGE", status: 413, message: "Payload Too Large" },
  { code: "UNSUPPORTED_MEDIA_TYPE", status: 415, message: "Unsupported Media Type" },
  { code: "UNPROCESSABLE_CONTENT", status: 422, message: "Unprocessable Content" },
  { code: "TOO_MANY_REQUESTS", status: 429, message: "Too Many Requests" },
  { code: "CLIENT_CLOSED_REQUEST", status: 499, message: "Client Closed Request" },
  { code: "INTERNAL_SERVER_ERROR", status: 500, message: "Internal Server Error" },
  { code: "NOT_IMPLEMENTED", status: 501, message: "Not Implemented" },
  { code: "BAD_GATEWAY", status: 502, message: "Bad Gateway" },
  { code: "SERVICE_UNAVAILABLE", status: 503, message: "Service Unavailable" },
  { code: "GATEWAY_TIMEOUT", status: 504, message: "Gateway Timeout" },
];

// The one code of every answer the client cannot take as an answer or as an error: a redirect, a
// body it cannot parse, a status that is neither common nor answered with an error record.
export const MALFORMED_RESPONSE = "MALFORMED_RESPONSE";

export const PARSE_FAILURE = "Cannot parse response body, please check the response body and content-type.";
export const READ_FAILURE = "Invalid OpenAPI response format.";
export const OUTPUT_MISMATCH = "Server response output does not match expected schema";

export interface ErrorRecord {
  defined: boolean;
  code: string;
  status: number;
  message: string;
  data?: unknown;
}

const RECORD_KEYS = new Set(["defined", "code", "status", "message", "data"]);

// Exactly the record's keys with their kinds; a body with any other key is not a record.
export function isErrorRecord(body: unknown): body is ErrorRecord {
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    return false;
  }
  const b = body as Record<string, unknown>;
  if (!Object.keys(b).every((k) => RECORD_KEYS.has(k))) {
    return false;
  }
  return (
    typeof b.defined === "boolean" &&
    typeof b.code === "string" &&
    typeof b.status === "number" &&
    Number.isInteger(b.status) &&
    (b.status < 200 || b.status >= 400) &&
    typeof b.message === "string"
  );
}

export class ContractError extends Error {
  override readonly name = "ContractError";
  readonly code: string;
  readonly status: number;
  readonly data: unknown;
  // Whether the procedure's error map holds this code with this status, whatever the service claimed.
  readonly defined: boolean;

  constructor(value: { code: string; status: number; message: string; data?: unknown; defined: boolean }, options?: { cause?: unknown }) {
    super(value.message, options);
    this.code = value.code;
    this.status = value.status;
    this.data = value.data;
    this.defined = value.defined;
  }

  toJSON(): { code: string; status: number; message: string; data: unknown; defined: boolean } {
    return { code: this.code, status: this.status, message: this.message, data: this.data, defined: this.defined };
  }
}

export interface OutputIssue {
  path: (string | number)[];
  message: string;
}

// The answer does not have its procedure's output shape; the caller sees none of it.
export class OutputValidationError extends Error {
  override readonly name = "OutputValidationError";
  readonly issues: readonly OutputIssue[];
  readonly body: unknown;

  constructor(issues: readonly OutputIssue[], body: unknown) {
    super(OUTPUT_MISMATCH);
    this.issues = issues;
    this.body = body;
  }
}

export function commonCodeFor(status: number): string | undefined {
  return COMMON_CODES.find((c) => c.status === status)?.code;
}

// The map's message, then the common code's, then the code itself.
export function defaultMessage(code: string, errors: ErrorMap): string {
  const mapped = errors[code]?.message;
  if (mapped) {
    return mapped;
  }
  return COMMON_CODES.find((c) => c.code === code)?.message ?? code;
}

export function isDefined(code: string, status: number, errors: ErrorMap): boolean {
  return Object.prototype.hasOwnProperty.call(errors, code) && errors[code]?.status === status;
}

// The error value of an answer with a status outside 200 to 399. A record keeps its own status.
export function errorFromAnswer(status: number, headers: Headers, body: unknown, errors: ErrorMap): ContractError {
  if (isErrorRecord(body)) {
    const message = body.message !== "" ? body.message : defaultMessage(body.code, errors);
    return new ContractError({
      code: body.code,
      status: body.status,
      message,
      data: body.data,
      defined: isDefined(body.code, body.status, errors),
    });
  }
  const code = commonCodeFor(status) ?? MALFORMED_RESPONSE;
  return new ContractError({
    code,
    status,
    message: defaultMessage(code, errors),
    data: { status, headers: Object.fromEntries(headers.entries()), body },
    defined: isDefined(code, status, errors),
  });
}

export function malformed(status: number, headers: Headers, message: string, body: unknown, cause?: unknown): ContractError {
  return new ContractError(
    { code: MALFORMED_RESPONSE, status, message, data: { status, headers: Object.fromEntries(headers.entries()), body }, defined: false },
    cause === undefined ? undefined : { cause },
  );
}

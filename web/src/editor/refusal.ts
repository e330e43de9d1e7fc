// A command's failure as the author reads it and as the log records it.
// The local API answers "code: message" (the code in lower case), the
// update commands {code, message}, the shell a plain text. The author reads
// the message alone, in the page's language; the code goes to the
// diagnostics record as the kind of failure it names.

export interface Refusal {
  code: string; // "" when the failure carries none
  message: string;
}

const CODED = /^([a-z][a-z0-9_]*): ([\s\S]*)$/;

export function refusalOf(failure: unknown): Refusal {
  if (typeof failure === "string") {
    const match = CODED.exec(failure);
    return match ? { code: match[1], message: match[2] } : { code: "", message: failure };
  }
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    const code = (failure as { code?: unknown }).code;
    return { code: typeof code === "string" ? code : "", message: (failure as { message: string }).message };
  }
  if (failure instanceof Error) return { code: "", message: failure.message };
  return { code: "", message: JSON.stringify(failure) ?? String(failure) };
}

// The kinds a diagnostics record may carry.
export type DiagnosticKind =
  | "permission_denied"
  | "not_found"
  | "invalid_data"
  | "conflict"
  | "storage_full"
  | "unavailable"
  | "timeout"
  | "unsupported"
  | "other";

const KIND_OF_CODE: Record<string, DiagnosticKind> = {
  conflict: "conflict",
  operation_mismatch: "conflict",
  operation_applied: "conflict",
  lease_conflict: "conflict",
  undo_conflict: "conflict",
  stale_epoch: "conflict",
  not_found: "not_found",
  unknown_route: "not_found",
  invalid_request: "invalid_data",
  invalid_command: "invalid_data",
  invalid_json: "invalid_data",
  invalid_transform: "invalid_data",
  invalid_component: "invalid_data",
  invalid_document: "invalid_data",
  invalid_asset_id: "invalid_data",
  unknown_command: "unsupported",
  root_protected: "permission_denied",
  forbidden: "permission_denied",
  permission_denied: "permission_denied",
  preview_closed: "unavailable",
  cancelled: "other",
  timeout: "timeout",
};

// The kind a failure's code names; a failure without a code has none.
export function diagnosticKindOf(code: string): DiagnosticKind | undefined {
  if (code === "") return undefined;
  return Object.hasOwn(KIND_OF_CODE, code) ? KIND_OF_CODE[code] : "other";
}

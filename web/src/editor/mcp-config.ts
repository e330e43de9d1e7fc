// The AI-client panel's state: for each client the command can configure,
// the request it sends and what its answer means for the author. The
// command itself previews, installs and replaces; this only reads its
// status and decides which action the status offers.

import { isRecord } from "../scene/document";

export type McpClientId = "codex" | "claude_code" | "claude_desktop" | "antigravity" | "other";
export type McpAction = "preview" | "install" | "replace";
export type McpScope = "registered" | "project";
export type McpState = "ready" | "configured" | "replace" | "manual" | "blocked";

export const MCP_CLIENTS: readonly { id: McpClientId; label: string }[] = [
  { id: "codex", label: "Codex" },
  { id: "claude_code", label: "Claude Code" },
  { id: "claude_desktop", label: "Claude Desktop" },
  { id: "antigravity", label: "Antigravity" },
  { id: "other", label: "その他のAIアプリ（手動で設定）" },
];

// What each state tells the author, and the action it offers.
const STATES: Record<McpState, { label: string; offers: "install" | "replace" | null; installed: boolean }> = {
  ready: { label: "未設定です。追加できます。", offers: "install", installed: false },
  configured: { label: "設定済みです。", offers: null, installed: true },
  replace: { label: "内容が異なります。置き換えできます。", offers: "replace", installed: true },
  manual: { label: "手動で設定してください。", offers: null, installed: false },
  blocked: { label: "設定できません。", offers: null, installed: false },
};

export const MCP_ACTION_LABELS: Record<"install" | "replace", string> = {
  install: "追加する",
  replace: "置き換える",
};

export interface McpStatus {
  state: McpState;
  config: string;
  path?: string;
  message?: string;
  revision?: string;
}

export interface McpProject {
  id: string;
  path: string;
}

export interface McpRequest {
  client: McpClientId;
  action: McpAction;
  scope: McpScope;
  projectId?: string;
  projectPath?: string;
  revision?: string;
}

// The individual setting names the open project; the common one names none
// (the command refuses a common request that carries a project).
export function mcpRequest(
  client: McpClientId,
  action: McpAction,
  scope: McpScope,
  project: McpProject | null,
  revision?: string,
): McpRequest {
  const request: McpRequest = { client, action, scope };
  if (scope === "project" && project) {
    request.projectId = project.id;
    request.projectPath = project.path;
  }
  if (action !== "preview" && revision !== undefined) request.revision = revision;
  return request;
}

// What a preview was read for: the common setting, or one project's own
// (its folder holds the file). Rows read for one say nothing of another.
export function mcpTargetKey(scope: McpScope, project: McpProject | null): string {
  return scope === "project" && project ? JSON.stringify(["project", project.id, project.path]) : "registered";
}

export const MALFORMED_STATUS = "AIアプリの設定状態を読み取れませんでした。";

// The command's answer, checked; a malformed one is a failure text rather
// than a status the panel would half show.
export function readMcpStatus(value: unknown): McpStatus | string {
  if (!isRecord(value) || typeof value.state !== "string" || !Object.hasOwn(STATES, value.state)) return MALFORMED_STATUS;
  if (typeof value.config !== "string") return MALFORMED_STATUS;
  const status: McpStatus = { state: value.state as McpState, config: value.config };
  for (const key of ["path", "message", "revision"] as const) {
    const member = value[key];
    if (member === undefined) continue;
    if (typeof member !== "string") return MALFORMED_STATUS;
    status[key] = member;
  }
  return status;
}

export function mcpStateLabel(state: McpState): string {
  return STATES[state].label;
}

export function mcpInstalled(status: McpStatus): boolean {
  return STATES[status.state].installed;
}

// The action a preview offers: only with the revision the write must match.
export function mcpOfferedAction(status: McpStatus): "install" | "replace" | null {
  const offers = STATES[status.state].offers;
  return offers && status.revision !== undefined ? offers : null;
}

// One client's row: its last status, and the failure of its last call,
// kept beside the status so a refused install still shows what stands.
export interface McpRow {
  client: McpClientId;
  status: McpStatus | null;
  error: string | null;
  done: string | null;
}

export function emptyMcpRows(): McpRow[] {
  return MCP_CLIENTS.map((c) => ({ client: c.id, status: null, error: null, done: null }));
}

export const MCP_DONE = "設定しました。AIアプリを再起動してください。";

// A row after an answer: a preview replaces the status; a write's answer
// is the new status and says it is done (with the command's own note when
// it gives one). A failure keeps the status and shows the text.
export function mcpRowAfter(row: McpRow, action: McpAction, answer: { ok: true; value: unknown } | { ok: false; text: string }): McpRow {
  if (!answer.ok) return { ...row, error: answer.text, done: null };
  const status = readMcpStatus(answer.value);
  if (typeof status === "string") return { ...row, error: status, done: null };
  const done = action === "preview" ? null : status.message ?? MCP_DONE;
  return { client: row.client, status, error: null, done };
}

// The web panel's state: the account window's views, the sync status of
// the open project, the actions the sync command takes, and the progress
// of a running transfer.

import { isRecord, textOr } from "../scene/document";

// --- the account ------------------------------------------------------------

export type AccountView =
  | { kind: "login"; expired: boolean }
  | { kind: "account"; scope: string; display_name: string; world_count: number; allow_create: boolean }
  | { kind: "closed"; remote_logout_failed: boolean }
  | { kind: "offline" }
  | { kind: "scope"; scope: string; display_name: string; worlds: SyncItem[]; selected: string[]; allow_create: boolean }
  | { kind: "settings"; mode: string }
  | { kind: "other"; name: string };

export const MALFORMED_VIEW = "Web連携の画面を読み取れませんでした。";

// The account command answers its view as JSON text.
export function readAccountView(answer: unknown): AccountView | string {
  let value: unknown = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      return MALFORMED_VIEW;
    }
  }
  if (!isRecord(value) || typeof value.kind !== "string") return MALFORMED_VIEW;
  switch (value.kind) {
    case "login":
      return { kind: "login", expired: value.expired === true };
    case "account":
      return {
        kind: "account",
        scope: textOr(value.scope, ""),
        display_name: textOr(value.display_name, ""),
        world_count: typeof value.world_count === "number" ? value.world_count : 0,
        allow_create: value.allow_create === true,
      };
    case "closed":
      return { kind: "closed", remote_logout_failed: value.remote_logout_failed === true };
    case "offline":
      return { kind: "offline" };
    case "scope":
      return {
        kind: "scope",
        scope: textOr(value.scope, ""),
        display_name: textOr(value.display_name, ""),
        worlds: items(value.worlds),
        selected: Array.isArray(value.selected) ? value.selected.filter((id): id is string => typeof id === "string") : [],
        allow_create: value.allow_create === true,
      };
    case "settings":
      return { kind: "settings", mode: textOr(value.mode, "") };
    default:
      return { kind: "other", name: value.kind };
  }
}

export function accountViewText(view: AccountView): string {
  switch (view.kind) {
    case "login":
      return view.expired ? "ログインの有効期限が切れました。もう一度ログインしてください。" : "Web版のアカウントでログインしてください。";
    case "account":
      return `${view.display_name} としてログインしています。`;
    case "closed":
      return view.remote_logout_failed
        ? "ログアウトしました。Web版でのログアウトは確認できませんでした。"
        : "ログアウトしました。";
    case "offline":
      return "Web版に接続できません。ログイン情報は保存されています。";
    case "scope":
      return `${view.display_name} のAI編集範囲を選んでください。`;
    case "settings":
      return EDIT_MODES.find((m) => m.id === view.mode)?.label ?? view.mode;
    case "other":
      return "";
  }
}

// What the AI may edit on the web, as the account view summarises it.
export function scopeText(view: { scope: string; world_count?: number; allow_create: boolean }): string {
  if (view.scope === "owned") return "AIは自分のWebワールドをすべて編集できます。";
  if (view.scope === "selected") {
    const count = view.world_count !== undefined ? `${view.world_count}件` : "選んだワールド";
    return `AIが編集できるWebワールド: ${count}${view.allow_create ? "（新しいワールドの作成も可）" : ""}`;
  }
  return "AIが編集できるWebワールドはまだ決めていません。";
}

// The scope editor's save: every owned world (creating included), or the
// chosen ones.
export function scopeSaveAction(owned: boolean, worlds: readonly string[], allowCreate: boolean): Record<string, unknown> {
  return owned
    ? { type: "save", scope: "owned", worlds: [], allow_create: true }
    : { type: "save", scope: "selected", worlds: [...worlds], allow_create: allowCreate };
}

// How an AI connection edits drafts.
export const EDIT_MODES: readonly { id: string; label: string }[] = [
  { id: "overwrite", label: "AIは下書きを直接編集する" },
  { id: "copy", label: "AIは下書きのコピーを作って編集する" },
];

export const signedIn = (view: AccountView | null): boolean => view?.kind === "account" || view?.kind === "offline";

// --- the sync status ----------------------------------------------------------

export interface SyncItem {
  id: string;
  name: string;
}

export interface SyncPair {
  local_id: string;
  web_id: string;
  direction: string;
}

export interface SyncStatus {
  world: SyncItem | null;
  versions: SyncItem[];
  local_versions: SyncItem[];
  pairs: SyncPair[];
  pending_version_id: string | null;
  pending_target_world_id: string | null;
  // A push that found a newer web version than the one it expected: nothing
  // was sent.
  conflict: boolean;
}

export const CONFLICT_TEXT = "Web版に新しいバージョンがあるため送信しませんでした。先に取り込んでから送ってください。";

function items(value: unknown): SyncItem[] {
  return Array.isArray(value)
    ? value.filter(isRecord).filter((v) => typeof v.id === "string").map((v) => ({ id: v.id as string, name: textOr(v.name, v.id as string) }))
    : [];
}

export function readWorldList(value: unknown): SyncItem[] {
  return items(value);
}

export const MALFORMED_STATUS = "Web連携の状態を読み取れませんでした。";

export function readSyncStatus(value: unknown): SyncStatus | string {
  if (!isRecord(value) || !Array.isArray(value.versions) || !Array.isArray(value.local_versions)) return MALFORMED_STATUS;
  const world = isRecord(value.world) && typeof value.world.id === "string" ? { id: value.world.id, name: textOr(value.world.name, value.world.id) } : null;
  const pairs = Array.isArray(value.pairs)
    ? value.pairs.filter(isRecord).map((p) => ({ local_id: textOr(p.local_id, ""), web_id: textOr(p.web_id, ""), direction: textOr(p.direction, "") }))
    : [];
  return {
    world,
    versions: items(value.versions),
    local_versions: items(value.local_versions),
    pairs,
    pending_version_id: typeof value.pending_version_id === "string" ? value.pending_version_id : null,
    pending_target_world_id: typeof value.pending_target_world_id === "string" ? value.pending_target_world_id : null,
    conflict: value.conflict === true,
  };
}

// Where each local version stands: sent, brought from the web, or not yet
// on the web; the one whose push did not settle says so.
export function localVersionState(status: SyncStatus, localId: string): string {
  if (status.pending_version_id === localId) return "送信が完了していません（もう一度送ると確認します）";
  const pair = status.pairs.find((p) => p.local_id === localId);
  if (!pair) return "Web版にはありません";
  return pair.direction === "download" ? "Web版から取り込み済み" : "Web版に送信済み";
}

// --- actions --------------------------------------------------------------------

export type SyncAction = Record<string, unknown> & { type: string };

// A push to the linked world guards against a newer web version made
// meanwhile: the command refuses when the latest isn't the one shown.
export function pushAction(
  projectId: string,
  status: SyncStatus | null,
  target: { versionId?: string; worldId?: string; create?: boolean },
): SyncAction {
  const action: SyncAction = { type: "push", project_id: projectId };
  if (target.versionId) action.version_id = target.versionId;
  if (target.create) action.create = true;
  else if (target.worldId) action.world_id = target.worldId;
  if (!target.create && status?.world && (!target.worldId || target.worldId === status.world.id)) {
    action.expected_latest_version_id = status.versions[0]?.id ?? "none";
  }
  return action;
}

export function pullAction(projectId: string, versionId?: string): SyncAction {
  return versionId ? { type: "pull", project_id: projectId, version_id: versionId } : { type: "pull", project_id: projectId };
}

export function cloneAction(worldId: string, versionId?: string): SyncAction {
  return versionId ? { type: "clone", world_id: worldId, version_id: versionId } : { type: "clone", world_id: worldId };
}

// --- progress -------------------------------------------------------------------

export interface SyncProgressView {
  text: string;
  fraction: number | null;
  cancellable: boolean;
}

function bytes(n: number): string {
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

// null when no run is under way (or the answer doesn't read).
export function readSyncProgress(value: unknown): SyncProgressView | null {
  if (!isRecord(value)) return null;
  const message = textOr(value.message, "");
  const done = typeof value.bytes === "number" && value.bytes >= 0 ? value.bytes : 0;
  const total = typeof value.total === "number" && value.total > 0 ? value.total : null;
  const fraction = total !== null ? Math.min(1, done / total) : null;
  const counts = total !== null ? `${bytes(done)} / ${bytes(total)}` : done > 0 ? bytes(done) : "";
  return { text: counts ? `${message}（${counts}）` : message, fraction, cancellable: value.cancellable === true };
}

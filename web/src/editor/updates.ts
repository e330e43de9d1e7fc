// The update panel's state: the status every update command answers, the
// download's progress messages folded into it, and what the author may do
// in each phase.

import { isRecord } from "../scene/document";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "ready" | "installing";
const PHASES: readonly UpdatePhase[] = ["idle", "checking", "available", "downloading", "ready", "installing"];

export interface UpdateDescription {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateStatus {
  current_version: string;
  supported: boolean;
  unsupported_reason?: string;
  phase: UpdatePhase;
  update?: UpdateDescription;
  downloaded_bytes: number;
  total_bytes?: number;
}

export const MALFORMED_UPDATE_STATUS = "更新の状態を読み取れませんでした。";

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;
const isPhase = (v: unknown): v is UpdatePhase => typeof v === "string" && (PHASES as readonly string[]).includes(v);
const textOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";

export function readUpdateStatus(value: unknown): UpdateStatus | string {
  if (!isRecord(value)) return MALFORMED_UPDATE_STATUS;
  const { current_version, supported, unsupported_reason, phase, update, downloaded_bytes, total_bytes } = value;
  if (typeof current_version !== "string" || typeof supported !== "boolean" || !isPhase(phase) || !isCount(downloaded_bytes)) {
    return MALFORMED_UPDATE_STATUS;
  }
  const status: UpdateStatus = { current_version, supported, phase, downloaded_bytes };
  if (unsupported_reason !== undefined) {
    if (typeof unsupported_reason !== "string") return MALFORMED_UPDATE_STATUS;
    status.unsupported_reason = unsupported_reason;
  }
  if (update !== undefined) {
    if (!isRecord(update) || typeof update.version !== "string" || !textOrNull(update.notes ?? null) || !textOrNull(update.date ?? null)) {
      return MALFORMED_UPDATE_STATUS;
    }
    status.update = { version: update.version, notes: (update.notes as string | null) ?? null, date: (update.date as string | null) ?? null };
  }
  if (total_bytes !== undefined) {
    if (!isCount(total_bytes)) return MALFORMED_UPDATE_STATUS;
    status.total_bytes = total_bytes;
  }
  return status;
}

// One progress message of the download: the phase and the counts. A
// message that does not read leaves the status as it was.
export function applyProgress(status: UpdateStatus, message: unknown): UpdateStatus {
  if (!isRecord(message) || !isPhase(message.phase) || !isCount(message.downloaded_bytes)) return status;
  const next: UpdateStatus = { ...status, phase: message.phase, downloaded_bytes: message.downloaded_bytes };
  if (isCount(message.total_bytes)) next.total_bytes = message.total_bytes;
  else delete next.total_bytes;
  return next;
}

export interface UpdateView {
  phaseText: string;
  check: boolean;
  download: boolean;
  install: boolean;
  // The download's share, 0 to 1, when the size is known.
  fraction: number | null;
  progressText: string | null;
}

function bytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

// `checked`: a check answered in this window, so idle means "no newer
// version" rather than "not asked yet".
export function updateView(status: UpdateStatus, checked: boolean): UpdateView {
  const none = { check: false, download: false, install: false };
  if (!status.supported) {
    return { phaseText: status.unsupported_reason ?? "", ...none, fraction: null, progressText: null };
  }
  const version = status.update?.version ?? "";
  const texts: Record<UpdatePhase, string> = {
    idle: checked ? "最新のバージョンです。" : "更新を確認できます。",
    checking: "更新を確認しています…",
    available: `新しいバージョン ${version} があります。`,
    downloading: `バージョン ${version} をダウンロードしています…`,
    ready: `バージョン ${version} の準備ができました。インストールするとアプリを再起動します。`,
    installing: "更新をインストールしています…",
  };
  const showsCounts = status.phase === "downloading" || status.phase === "ready" || (status.phase === "available" && status.downloaded_bytes > 0);
  const total = status.total_bytes;
  const fraction = showsCounts && total !== undefined && total > 0 ? Math.min(1, status.downloaded_bytes / total) : null;
  const progressText = showsCounts
    ? total !== undefined
      ? `${bytes(status.downloaded_bytes)} / ${bytes(total)}（${Math.floor((fraction ?? 1) * 100)}%）`
      : bytes(status.downloaded_bytes)
    : null;
  return {
    phaseText: texts[status.phase],
    check: status.phase === "idle" || status.phase === "available",
    download: status.phase === "available",
    install: status.phase === "ready",
    fraction,
    progressText,
  };
}

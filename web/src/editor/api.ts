// The editor's calls to the native side: the project commands, the local
// API bridge and the upload, each answering its JSON value or rejecting
// with the command's failure text.

import { invoke } from "../shell/ipc";
import { refusalOf } from "./refusal";

export interface RecentProject {
  available: boolean;
  id: string;
  name: string;
  path: string;
}

export interface ProjectOverview {
  id: unknown;
  name: unknown;
  path: unknown;
  drafts?: unknown;
  versions?: unknown;
}

export interface DesktopStatus {
  project: ProjectOverview | null;
  recent_projects: RecentProject[];
  web_configured: boolean;
}

export const desktop = {
  status: () => invoke<DesktopStatus>("desktop_status"),
  newProject: (name: string) => invoke<ProjectOverview | null>("desktop_new_project", { name }),
  openProject: (projectPath: string | null) => invoke<ProjectOverview | null>("desktop_open_project", { projectPath }),
  forgetProject: (projectPath: string) => invoke<null>("desktop_forget_project", { projectPath }),
  request: <T = unknown>(method: string, path: string, body?: unknown) =>
    invoke<T>("desktop_request", body === undefined ? { method, path } : { method, path, body }),
  // A draft command in the editor's form: its answer, and the step it made
  // in the draft (its changes and the revisions it raised; null for a
  // command that recorded no history entry), see draft-steps.ts.
  command: (path: string, command: unknown) =>
    invoke<{ answer: unknown; step: unknown }>("desktop_request", { method: "POST", path, body: command, withStep: true }),
  // The trial play's routes in the window's form, for a page holding the
  // view numbered `heldView` (0: none): see play/view-objects.ts.
  previewRequest: (method: string, path: string, body: unknown, heldView: number) =>
    invoke<unknown>("desktop_request", body === undefined ? { method, path, heldView } : { method, path, body, heldView }),
  upload: (path: string, bytes: Uint8Array) =>
    invoke<unknown>("desktop_upload", {}, { bytes, headers: { "x-corvalen-upload-path": path } }),
  saveJson: (fileName: string, value: unknown) =>
    invoke<Record<string, unknown> | null>("desktop_save_json", { fileName, value }),
  exportZip: (worldId: string, draftId: string | null) =>
    invoke<Record<string, unknown> | null>("desktop_export_zip", { worldId, draftId }),
  importZip: () => invoke<ProjectOverview | null>("desktop_import_zip"),
  mcpConfig: (request: unknown) => invoke<unknown>("desktop_mcp_config", { request }),
  updateStatus: () => invoke<unknown>("desktop_update_status"),
  updateCheck: () => invoke<unknown>("desktop_update_check"),
  // The progress arrives on the channel until the call settles.
  updateDownload: (onEvent: (message: unknown) => void) => invoke<unknown>("desktop_update_download", { onEvent }),
  updateInstall: (expectedVersion: string, safeToRestart: boolean) =>
    invoke<null>("desktop_update_install", { expectedVersion, safeToRestart }),
  recordDiagnostic: (entry: { level: string; operation: string; kind?: string }) => invoke<null>("desktop_record_diagnostic", { entry }),
  exportDiagnostics: () => invoke<unknown>("desktop_export_diagnostics"),
  webAccount: (action: Record<string, unknown>) => invoke<unknown>("desktop_web_account", { action }),
  webSync: (action: Record<string, unknown>) => invoke<unknown>("desktop_web_sync", { action }),
  syncProgress: () => invoke<unknown>("desktop_sync_progress"),
  cancelSync: () => invoke<unknown>("desktop_cancel_sync"),
  // The tree of handout-preview nodes (handout-fields.ts reads it).
  renderHandoutMarkdown: (markdown: string) => invoke<unknown>("desktop_render_handout_markdown", { markdown }),
};

// Local API paths, each id escaped as one path segment.
export function apiPath(...segments: string[]): string {
  return "/api/" + segments.map((s) => encodeURIComponent(s)).join("/");
}

// A command's failure as the text the author reads: its message, without
// the code the local API puts before it.
export function failureText(failure: unknown): string {
  return refusalOf(failure).message;
}

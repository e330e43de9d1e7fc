import { test } from "node:test";
import assert from "node:assert/strict";
import { diagnosticRecord, DRAFT_EDIT, OPERATION_LABELS, type DiagnosticOperation } from "../src/editor/diagnostics";

// Every name the log's reader accepts, in its order; any other is refused.
const LOG_OPERATIONS = [
  "app_start", "project_status", "project_create", "project_open", "project_forget", "zip_import", "zip_export", "json_save",
  "mcp_config", "web_account", "web_sync", "asset_upload", "asset", "draft_create", "draft_save", "draft_delete",
  "draft_edit", "version_save", "version_delete", "trial_start", "trial_end", "trial_command", "trial_sync", "pointer_lock",
  "editor", "scene", "update_status", "update_check", "update_download", "update_install", "window", "application",
];

test("the page's labels cover exactly the log's operations", () => {
  assert.deepEqual(Object.keys(OPERATION_LABELS), LOG_OPERATIONS);
});

test("a section's edit of the draft is reported as a draft edit, under a name the log accepts", () => {
  // Every section that edits the draft (scenes, gimmicks, scripts, handouts,
  // cut-ins, templates, whole collections) reports DRAFT_EDIT.
  const cases: [DiagnosticOperation, string][] = [
    [DRAFT_EDIT, "draft_edit"],
    // The scene library and the panels report under their own names.
    ["scene", "scene"],
    ["web_sync", "web_sync"],
    ["mcp_config", "mcp_config"],
    ["editor", "editor"],
  ];
  for (const [action, operation] of cases) {
    assert.ok(LOG_OPERATIONS.includes(action), action);
    assert.deepEqual(diagnosticRecord({ level: "INFO", operation: action }), { level: "INFO", operation }, action);
  }
  assert.deepEqual(diagnosticRecord({ level: "ERROR", operation: DRAFT_EDIT, code: "conflict" }),
    { level: "ERROR", operation: "draft_edit", kind: "conflict" });
});

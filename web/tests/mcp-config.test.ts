import { test } from "node:test";
import assert from "node:assert/strict";
import {
  emptyMcpRows,
  MALFORMED_STATUS,
  MCP_DONE,
  mcpInstalled,
  mcpOfferedAction,
  mcpRequest,
  mcpRowAfter,
  mcpTargetKey,
  readMcpStatus,
} from "../src/editor/mcp-config";

const project = { id: "w_1", path: "/worlds/森" };

test("requests carry the project only for the individual setting, the revision only for writes", () => {
  assert.deepEqual(mcpRequest("codex", "preview", "registered", project, "r"), {
    client: "codex",
    action: "preview",
    scope: "registered",
  });
  assert.deepEqual(mcpRequest("claude_code", "install", "project", project, "r1"), {
    client: "claude_code",
    action: "install",
    scope: "project",
    projectId: "w_1",
    projectPath: "/worlds/森",
    revision: "r1",
  });
});

test("each state offers its action only with a revision", () => {
  const cases: [unknown, "install" | "replace" | null, boolean][] = [
    [{ state: "ready", config: "{}", revision: "a" }, "install", false],
    [{ state: "ready", config: "{}" }, null, false],
    [{ state: "replace", config: "{}", revision: "b" }, "replace", true],
    [{ state: "configured", config: "{}" }, null, true],
    [{ state: "manual", config: "{}", message: "手動で設定してください。" }, null, false],
    [{ state: "blocked", config: "{}", message: "設定ファイルを読み書きできません。" }, null, false],
  ];
  for (const [value, offers, installed] of cases) {
    const status = readMcpStatus(value);
    assert.notEqual(typeof status, "string", JSON.stringify(value));
    if (typeof status === "string") continue;
    assert.equal(mcpOfferedAction(status), offers, JSON.stringify(value));
    assert.equal(mcpInstalled(status), installed, JSON.stringify(value));
  }
});

test("a malformed status is a failure text, not a half-shown row", () => {
  for (const value of [null, "ready", { state: "unknown", config: "" }, { state: "ready" }, { state: "ready", config: "", path: 3 }]) {
    assert.equal(readMcpStatus(value), MALFORMED_STATUS, JSON.stringify(value));
  }
});

test("a refused write keeps the last status and shows the command's text", () => {
  const [row] = emptyMcpRows();
  const previewed = mcpRowAfter(row, "preview", { ok: true, value: { state: "ready", config: "x", path: "/h/.codex/config.toml", revision: "r" } });
  assert.equal(previewed.status?.state, "ready");
  assert.equal(previewed.done, null);
  const refused = mcpRowAfter(previewed, "install", { ok: false, text: "設定が変更されました。もう一度読み込んでください。" });
  assert.deepEqual(refused.status, previewed.status);
  assert.equal(refused.error, "設定が変更されました。もう一度読み込んでください。");
  const installed = mcpRowAfter(refused, "install", { ok: true, value: { state: "configured", config: "x", path: "/h/.codex/config.toml" } });
  assert.deepEqual([installed.status?.state, installed.error, installed.done], ["configured", null, MCP_DONE]);
  const note = "AIアプリを再起動してください。他のフォルダでは個別設定が優先される場合があります。";
  const removed = mcpRowAfter(refused, "replace", { ok: true, value: { state: "configured", config: "x", message: note } });
  assert.equal(removed.done, note);
});

test("a preview read for one project's own setting is not the one of another project or of the common setting", () => {
  const other = { id: "w_2", path: "/worlds/湖" };
  const moved = { id: "w_1", path: "/worlds/森-2" };
  // The common setting is the same whichever project is open.
  assert.equal(mcpTargetKey("registered", project), mcpTargetKey("registered", null));
  assert.equal(mcpTargetKey("registered", other), mcpTargetKey("registered", null));
  // With no project open the individual setting falls back to the common one.
  assert.equal(mcpTargetKey("project", null), mcpTargetKey("registered", null));
  const keys = [mcpTargetKey("registered", null), mcpTargetKey("project", project), mcpTargetKey("project", other), mcpTargetKey("project", moved)];
  assert.equal(new Set(keys).size, keys.length, JSON.stringify(keys));
  assert.equal(mcpTargetKey("project", { ...project }), mcpTargetKey("project", project));
});

// The AI-client panel: for each client, whether this program's entry is
// installed, the file it is about, the exact entry text the command would
// write, and the action the preview offers.

import { el, button, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import type { PanelHost } from "./panel-host";
import {
  emptyMcpRows,
  MCP_ACTION_LABELS,
  MCP_CLIENTS,
  mcpOfferedAction,
  mcpRequest,
  mcpRowAfter,
  mcpStateLabel,
  mcpTargetKey,
  type McpAction,
  type McpProject,
  type McpRow,
  type McpScope,
} from "./mcp-config";
import { textOr } from "../scene/document";

const TEXT = {
  heading: "AIアプリ接続",
  scope: "設定の範囲",
  registered: "共通設定（すべてのワールド）",
  project: "このワールドの個別設定",
  refresh: "設定を確認",
  file: "設定ファイル: ",
  entry: "書き込む内容",
  notChecked: "まだ確認していません。",
};

export class McpPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "mcp-config" } });
  private rows: McpRow[] = emptyMcpRows();
  private scope: McpScope = "registered";
  // The setting the rows were read for; the page previews the common one
  // as it opens.
  private previewedFor = mcpTargetKey("registered", null);

  constructor(private readonly host: PanelHost) {}

  private openProject(): McpProject | null {
    const project = this.host.project();
    if (!project) return null;
    return { id: textOr(project.id, ""), path: textOr(project.path, "") };
  }

  // The individual setting exists only with a project open.
  private effectiveScope(): McpScope {
    return this.scope === "project" && this.openProject() ? "project" : "registered";
  }

  // Another project opened, or the one shown closed, while its own setting
  // was shown: the rows are read again for what is shown now.
  private followTarget(): void {
    const target = mcpTargetKey(this.effectiveScope(), this.openProject());
    if (target === this.previewedFor) return;
    this.previewedFor = target;
    this.rows = emptyMcpRows();
    this.refresh();
  }

  private call(index: number, action: McpAction): Promise<void> {
    const row = this.rows[index];
    const request = mcpRequest(row.client, action, this.effectiveScope(), this.openProject(), row.status?.revision);
    return desktop
      .mcpConfig(request)
      .then(
        (value) => ({ ok: true as const, value }),
        (failure) => ({ ok: false as const, text: failureText(failure) }),
      )
      .then((answer) => {
        this.rows[index] = mcpRowAfter(this.rows[index], action, answer);
        const failed = this.rows[index].error;
        if (failed) this.host.record("ERROR", "mcp_config", `${row.client}: ${failed}`);
        else if (action !== "preview") this.host.record("INFO", "mcp_config", `${row.client}: ${action}`);
        if (!answer.ok && action !== "preview") this.host.fail(answer.text);
      });
  }

  refresh(): void {
    void this.host.run(async () => {
      for (let i = 0; i < this.rows.length; i++) await this.call(i, "preview");
      this.render();
    });
  }

  private write(index: number, action: "install" | "replace"): void {
    void this.host.run(async () => {
      await this.call(index, action);
      const done = this.rows[index].done;
      this.render();
      if (done) this.host.say(done);
    });
  }

  render(): void {
    this.followTarget();
    const scope = el("select", { attrs: { id: "mcp-scope" } });
    for (const [value, label] of [["registered", TEXT.registered], ["project", TEXT.project]] as const) {
      const option = el("option", { text: label, attrs: { value } });
      option.selected = value === this.effectiveScope();
      option.disabled = value === "project" && !this.openProject();
      scope.append(option);
    }
    scope.addEventListener("change", () => {
      this.scope = scope.value as McpScope;
      this.followTarget();
    });
    const items = this.rows.map((row, index) => {
      const label = MCP_CLIENTS.find((c) => c.id === row.client)?.label ?? row.client;
      const status = row.status;
      const offers = status ? mcpOfferedAction(status) : null;
      return el(
        "li",
        { class: "client", attrs: { "data-client": row.client, "data-state": status?.state ?? "" } },
        el("div", { class: "row" }, el("span", { class: "name", text: label }), el("span", { class: "state", text: status ? mcpStateLabel(status.state) : TEXT.notChecked })),
        status?.path ? el("p", { class: "path", text: TEXT.file + status.path }) : null,
        status?.message ? el("p", { class: "note", text: status.message }) : null,
        status && status.config !== "" ? el("details", {}, el("summary", { text: TEXT.entry }), el("pre", { class: "config", text: status.config })) : null,
        offers ? button(MCP_ACTION_LABELS[offers], () => this.write(index, offers), { class: `mcp-${offers}` }) : null,
        row.done ? el("p", { class: "done", text: row.done }) : null,
        row.error ? el("p", { class: "error", text: row.error }) : null,
      );
    });
    replaceChildren(
      this.element,
      el("h2", { text: TEXT.heading }),
      el("label", { class: "field" }, el("span", { class: "label", text: TEXT.scope }), scope),
      button(TEXT.refresh, () => this.refresh(), { attrs: { id: "mcp-refresh" } }),
      el("ul", { class: "cards" }, ...items),
    );
  }
}

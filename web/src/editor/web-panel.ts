// The web panel: the account (log in, log out), the author's web worlds and
// their versions (clone one into a new folder), and the open project's link
// to a web world: status, push, pull, unlink, with the progress of a
// running transfer and its cancel.

import { el, button, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import { refusalOf } from "./refusal";
import type { PanelHost } from "./panel-host";
import { BusyIntents } from "./busy-intents";
import { busyWhile } from "./busy-control";
import {
  accountViewText,
  cloneAction,
  CONFLICT_TEXT,
  localVersionState,
  pullAction,
  pushAction,
  EDIT_MODES,
  readAccountView,
  scopeSaveAction,
  scopeText,
  readSyncProgress,
  readSyncStatus,
  readWorldList,
  signedIn,
  type AccountView,
  type SyncAction,
  type SyncItem,
  type SyncProgressView,
  type SyncStatus,
} from "./web-sync";
import { textOr } from "../scene/document";

const TEXT = {
  heading: "Web連携",
  open: "Web連携を開く",
  email: "メールアドレス",
  password: "パスワード",
  login: "ログイン",
  logout: "ログアウト",
  worlds: "Web版のワールド",
  listWorlds: "一覧を読み込む",
  noWorlds: "編集できるWeb版のワールドはありません。",
  versions: "バージョン",
  clone: "新しいフォルダに複製",
  cloned: "Web版のワールドを複製して開きました。",
  linkPush: "このワールドと連携して送る",
  project: "このプロジェクト",
  status: "状態を確認",
  notLinked: "Web版のワールドと連携していません。",
  linked: "連携先: ",
  webVersions: "Web版のバージョン",
  localVersions: "PCのバージョン",
  pull: "取り込む",
  pullLatest: "最新を取り込む",
  pulled: "Web版のバージョンを取り込みました。",
  push: "最新のバージョンを送る",
  pushNew: "新しいWebワールドとして送る",
  pushed: "バージョンをWeb版に送りました。",
  alreadySent: "このバージョンは送信済みです。",
  unlink: "連携を解除",
  unlinked: "Web版との連携を解除しました。",
  cancel: "中止",
  scope: "AIの編集範囲を変更",
  owned: "自分のWebワールドすべて（新規作成も可）",
  selected: "選んだWebワールドだけ",
  allowCreate: "新しいWebワールドの作成も許可する",
  saveScope: "編集範囲を保存",
  cancelScope: "やめる",
  scopeSaved: "AIの編集範囲を保存しました。",
  editMode: "AIの下書き編集",
  loadMode: "下書き編集の設定を表示",
  modeSaved: "下書き編集の設定を保存しました。",
  noProject: "プロジェクトを開くと連携できます。",
};

const POLL_MS = 250;

export class WebPanel {
  readonly element = el("section", { class: "panel", attrs: { id: "web-sync" } });
  private account: AccountView | null = null;
  private worlds: SyncItem[] | null = null;
  private worldVersions = new Map<string, SyncItem[]>();
  private status: SyncStatus | null = null;
  private statusFor: string | null = null;
  private progress: SyncProgressView | null = null;
  private error: string | null = null;
  private done: string | null = null;
  private editMode: string | null = null;
  // Kept across renders; the password never is.
  private email = "";
  // A push is sent once per click, whichever of its buttons.
  private readonly intents = new BusyIntents();

  constructor(private readonly host: PanelHost) {}

  private projectId(): string | null {
    const project = this.host.project();
    return project ? textOr(project.id, "") : null;
  }

  // One command in the editor's queue; its failure stays in the panel and
  // goes to the message bar and the log.
  // With `intent`, a click while that intent still runs is refused.
  private perform(operation: "web_account" | "web_sync", work: () => Promise<string | null>, intent?: string): void {
    const run = () => this.host.run(async () => {
      this.error = null;
      this.done = null;
      try {
        const done = await work();
        this.done = done;
        this.host.record("INFO", operation, done ?? "");
        if (done) this.host.say(done);
      } catch (failure) {
        this.error = failureText(failure);
        this.host.record("ERROR", operation, this.error, refusalOf(failure).code);
        this.host.fail(failure);
      } finally {
        this.render();
      }
    });
    void (intent === undefined ? run() : this.intents.attempt(intent, run));
  }

  private async accountAction(action: Record<string, unknown>): Promise<AccountView> {
    const view = readAccountView(await desktop.webAccount(action));
    if (typeof view === "string") throw view;
    // The settings answer leaves the account window as it was.
    if (view.kind === "settings") this.editMode = view.mode;
    else this.account = view;
    return view;
  }

  private editScope(): void {
    this.perform("web_account", async () => {
      await this.accountAction({ type: "edit" });
      return null;
    });
  }

  private saveScope(owned: boolean, worlds: string[], allowCreate: boolean): void {
    this.perform("web_account", async () => {
      await this.accountAction(scopeSaveAction(owned, worlds, allowCreate));
      // The window closed with the save; open shows the account again.
      await this.accountAction({ type: "open" });
      return TEXT.scopeSaved;
    });
  }

  private cancelScope(): void {
    this.perform("web_account", async () => {
      await this.accountAction({ type: "cancel" });
      await this.accountAction({ type: "open" });
      return null;
    });
  }

  private loadSettings(): void {
    this.perform("web_account", async () => {
      await this.accountAction({ type: "settings" });
      return null;
    });
  }

  private setEditMode(mode: string): void {
    this.perform("web_account", async () => {
      await this.accountAction({ type: "set_edit_mode", mode });
      return TEXT.modeSaved;
    });
  }

  // A run that may take long: the progress is polled until it settles.
  private async transfer(action: SyncAction): Promise<unknown> {
    let running = true;
    const poll = async () => {
      while (running) {
        try {
          this.progress = readSyncProgress(await desktop.syncProgress());
        } catch {
          this.progress = null;
        }
        if (!running) break;
        this.render();
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
    };
    const polling = poll();
    try {
      return await desktop.webSync(action);
    } finally {
      running = false;
      await polling;
      this.progress = null;
    }
  }

  private takeStatus(value: unknown): SyncStatus {
    const status = readSyncStatus(value);
    if (typeof status === "string") throw status;
    this.status = status;
    this.statusFor = this.projectId();
    return status;
  }

  private openAccount(): void {
    this.perform("web_account", async () => {
      await this.accountAction({ type: "open" });
      return null;
    });
  }

  private login(email: string, password: HTMLInputElement): void {
    const secret = password.value;
    password.value = "";
    this.perform("web_account", async () => {
      const view = await this.accountAction({ type: "login", email, password: secret });
      return accountViewText(view);
    });
  }

  private logout(): void {
    this.perform("web_account", async () => {
      const view = await this.accountAction({ type: "logout" });
      this.worlds = null;
      this.worldVersions.clear();
      return accountViewText(view);
    });
  }

  private listWorlds(): void {
    this.perform("web_sync", async () => {
      this.worlds = readWorldList(await desktop.webSync({ type: "worlds" }));
      return null;
    });
  }

  private listVersions(worldId: string): void {
    this.perform("web_sync", async () => {
      this.worldVersions.set(worldId, readWorldList(await desktop.webSync({ type: "versions", world_id: worldId })));
      return null;
    });
  }

  private cloneWorld(worldId: string, versionId?: string): void {
    this.perform("web_sync", async () => {
      const overview = await this.transfer(cloneAction(worldId, versionId));
      if (overview === null) return null; // the folder dialog was cancelled
      await this.host.reloadProject();
      this.status = null;
      return TEXT.cloned;
    });
  }

  private refreshStatus(): void {
    const id = this.projectId();
    if (id === null) return;
    this.perform("web_sync", async () => {
      this.takeStatus(await desktop.webSync({ type: "status", project_id: id }));
      return null;
    });
  }

  private push(target: { worldId?: string; create?: boolean }): void {
    const id = this.projectId();
    if (id === null) return;
    const before = this.status?.world ? this.status.pairs.length : -1;
    this.perform("web_sync", async () => {
      const status = this.takeStatus(await this.afterFailure(id, this.transfer(pushAction(id, this.status, target))));
      if (status.conflict) throw CONFLICT_TEXT;
      this.worlds = null;
      return status.pairs.length === before ? TEXT.alreadySent : TEXT.pushed;
    }, "push");
  }

  private pull(versionId?: string): void {
    const id = this.projectId();
    if (id === null) return;
    this.perform("web_sync", async () => {
      const answer = await this.afterFailure(id, this.transfer(pullAction(id, versionId)));
      await this.host.reloadProject();
      this.takeStatus(answer);
      return TEXT.pulled;
    });
  }

  // A failed or cancelled run may have left the link changed (a push that
  // did not settle): the status is read again before the failure is shown.
  private async afterFailure<T>(projectId: string, run: Promise<T>): Promise<T> {
    try {
      return await run;
    } catch (failure) {
      await desktop.webSync({ type: "status", project_id: projectId }).then(
        (value) => {
          const status = readSyncStatus(value);
          if (typeof status !== "string") {
            this.status = status;
            this.statusFor = projectId;
          }
        },
        () => undefined, // the run's failure is the one to show
      );
      throw failure;
    }
  }

  private unlink(): void {
    const id = this.projectId();
    if (id === null) return;
    this.perform("web_sync", async () => {
      this.takeStatus(await desktop.webSync({ type: "unlink", project_id: id }));
      return TEXT.unlinked;
    });
  }

  private cancel(): void {
    // Beside the queue: the run it stops is what holds the queue.
    desktop.cancelSync().catch((failure) => this.host.fail(failure));
  }

  private renderAccount(): Node {
    const view = this.account;
    const box = el("div", { attrs: { id: "web-account", "data-kind": view?.kind ?? "" } });
    if (!view || view.kind === "closed" || view.kind === "other") {
      box.append(
        view ? el("p", { class: "hint", text: accountViewText(view) }) : "",
        button(TEXT.open, () => this.openAccount(), { attrs: { id: "web-open" } }),
      );
      return box;
    }
    if (view.kind === "login") {
      const email = el("input", { attrs: { id: "web-email", type: "email", autocomplete: "username", placeholder: TEXT.email } });
      email.value = this.email;
      const keep = () => {
        this.email = email.value;
      };
      email.addEventListener("input", keep);
      email.addEventListener("change", keep);
      const password = el("input", { attrs: { id: "web-password", type: "password", autocomplete: "current-password", placeholder: TEXT.password } });
      box.append(
        el("p", { class: "hint", text: accountViewText(view) }),
        el("div", { class: "row" }, email),
        el("div", { class: "row" }, password),
        el("div", { class: "row" },
          button(TEXT.login, () => this.login(email.value, password), { attrs: { id: "web-login" } }),
          button(TEXT.logout, () => this.logout(), { attrs: { id: "web-logout" } })),
      );
      return box;
    }
    if (view.kind === "scope") {
      box.append(this.renderScopeEditor(view));
      return box;
    }
    const account = view.kind === "account" ? view : null;
    box.append(
      el("p", { attrs: { id: "web-account-text" }, text: accountViewText(view) }),
      account ? el("p", { class: "hint", attrs: { id: "web-scope" }, text: scopeText(account) }) : "",
      el("div", { class: "row" },
        account ? button(TEXT.scope, () => this.editScope(), { attrs: { id: "web-scope-edit" } }) : null,
        button(TEXT.logout, () => this.logout(), { attrs: { id: "web-logout" } })),
    );
    return box;
  }

  private renderScopeEditor(view: Extract<AccountView, { kind: "scope" }>): Node {
    const name = `web-scope-${Math.random().toString(36).slice(2)}`;
    const radio = (value: string, label: string) => {
      const input = el("input", { attrs: { type: "radio", name, value, class: "web-scope-kind" } });
      input.checked = (value === "owned") === (view.scope === "owned");
      return el("label", { class: "field" }, input, label);
    };
    const owned = radio("owned", TEXT.owned);
    const selected = radio("selected", TEXT.selected);
    const checks = view.worlds.map((w) => {
      const box = el("input", { attrs: { type: "checkbox", class: "web-scope-world", value: w.id } });
      box.checked = view.selected.includes(w.id);
      return { id: w.id, box, row: el("label", { class: "field" }, box, w.name) };
    });
    const create = el("input", { attrs: { type: "checkbox", id: "web-scope-create" } });
    create.checked = view.allow_create;
    const save = () => {
      const isOwned = (owned.querySelector("input") as HTMLInputElement).checked;
      this.saveScope(isOwned, checks.filter((c) => c.box.checked).map((c) => c.id), create.checked);
    };
    return el(
      "div",
      { attrs: { id: "web-scope-editor" } },
      el("p", { class: "hint", text: accountViewText(view) }),
      owned,
      selected,
      ...checks.map((c) => c.row),
      el("label", { class: "field" }, create, TEXT.allowCreate),
      el("div", { class: "row" },
        button(TEXT.saveScope, save, { attrs: { id: "web-scope-save" } }),
        button(TEXT.cancelScope, () => this.cancelScope(), { attrs: { id: "web-scope-cancel" } })),
    );
  }

  // The AI's draft edit mode: kept beside the login, in any state.
  private renderSettings(): Node {
    const box = el("div", { attrs: { id: "web-settings" } }, el("h3", { text: TEXT.editMode }));
    if (this.editMode === null) {
      box.append(button(TEXT.loadMode, () => this.loadSettings(), { attrs: { id: "web-settings-open" } }));
      return box;
    }
    const select = el("select", { attrs: { id: "web-edit-mode" } });
    for (const mode of EDIT_MODES) {
      const option = el("option", { text: mode.label, attrs: { value: mode.id } });
      option.selected = mode.id === this.editMode;
      select.append(option);
    }
    select.addEventListener("change", () => this.setEditMode(select.value));
    box.append(select);
    return box;
  }

  private renderWorlds(): Node {
    const linked = this.status?.world ?? null;
    const canLink = this.projectId() !== null && this.status !== null && linked === null;
    const list = this.worlds === null
      ? null
      : this.worlds.length === 0
        ? el("p", { class: "hint", text: TEXT.noWorlds })
        : el("ul", { class: "cards", attrs: { id: "web-world-list" } }, ...this.worlds.map((w) => {
            const versions = this.worldVersions.get(w.id);
            return el(
              "li",
              { attrs: { "data-id": w.id } },
              el("div", { class: "row" }, el("span", { class: "name", text: w.name, title: w.id })),
              el("div", { class: "row" },
                button(TEXT.versions, () => this.listVersions(w.id), { class: "web-versions" }),
                button(TEXT.clone, () => this.cloneWorld(w.id), { class: "web-clone" }),
                canLink ? busyWhile(this.intents, "push", button(TEXT.linkPush, () => this.push({ worldId: w.id }), { class: "web-link-push" })) : null),
              versions
                ? el("ul", { class: "web-version-list" }, ...versions.map((v) =>
                    el("li", { attrs: { "data-id": v.id } }, el("span", { class: "name", text: v.name, title: v.id }),
                      button(TEXT.clone, () => this.cloneWorld(w.id, v.id), { class: "web-clone-version" }))))
                : null,
            );
          }));
    return el(
      "div",
      { attrs: { id: "web-worlds" } },
      el("h3", { text: TEXT.worlds }),
      button(TEXT.listWorlds, () => this.listWorlds(), { attrs: { id: "web-worlds-refresh" } }),
      list,
    );
  }

  private renderProject(): Node {
    const box = el("div", { attrs: { id: "web-status" } }, el("h3", { text: TEXT.project }));
    if (this.projectId() === null) {
      box.append(el("p", { class: "hint", text: TEXT.noProject }));
      return box;
    }
    box.append(button(TEXT.status, () => this.refreshStatus(), { attrs: { id: "web-status-refresh" } }));
    const status = this.status;
    if (!status) return box;
    box.append(
      el("p", { attrs: { id: "web-linked", "data-world": status.world?.id ?? "" }, text: status.world ? TEXT.linked + status.world.name : TEXT.notLinked }),
      el("div", { class: "row" },
        busyWhile(this.intents, "push", status.world
          ? button(TEXT.push, () => this.push({}), { attrs: { id: "web-push" } })
          : button(TEXT.pushNew, () => this.push({ create: true }), { attrs: { id: "web-push-new" } })),
        status.world ? button(TEXT.pullLatest, () => this.pull(), { attrs: { id: "web-pull" } }) : null,
        status.world ? button(TEXT.unlink, () => this.unlink(), { attrs: { id: "web-unlink" } }) : null),
    );
    if (status.world) {
      box.append(
        el("h3", { text: TEXT.webVersions }),
        el("ul", { attrs: { id: "web-versions" } }, ...status.versions.map((v) =>
          el("li", { attrs: { "data-id": v.id } }, el("span", { class: "name", text: v.name, title: v.id }),
            button(TEXT.pull, () => this.pull(v.id), { class: "web-pull-version" })))),
      );
    }
    box.append(
      el("h3", { text: TEXT.localVersions }),
      el("ul", { attrs: { id: "web-local-versions" } }, ...status.local_versions.map((v) =>
        el("li", { attrs: { "data-id": v.id } }, el("span", { class: "name", text: v.name, title: v.id }),
          el("span", { class: "kind", text: localVersionState(status, v.id) })))),
    );
    return box;
  }

  render(): void {
    const heading = el("h2", { text: TEXT.heading });
    // The status shown belongs to one project.
    if (this.statusFor !== this.projectId()) {
      this.status = null;
      this.statusFor = null;
    }
    const progress = this.progress;
    replaceChildren(
      this.element,
      heading,
      this.renderAccount(),
      this.renderSettings(),
      signedIn(this.account) ? this.renderWorlds() : null,
      signedIn(this.account) || this.projectId() !== null ? this.renderProject() : null,
      progress
        ? el("div", { attrs: { id: "web-progress" } },
            el("p", { text: progress.text }),
            progress.fraction !== null ? el("progress", { attrs: { max: "1", value: String(progress.fraction) } }) : null,
            progress.cancellable ? button(TEXT.cancel, () => this.cancel(), { attrs: { id: "web-cancel" } }) : null)
        : null,
      this.done ? el("p", { class: "done", attrs: { id: "web-done" }, text: this.done }) : null,
      this.error ? el("p", { class: "error", attrs: { id: "web-error" }, text: this.error }) : null,
    );
  }
}

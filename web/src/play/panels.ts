// The session panels of a trial play: chat with its channels (typed game
// commands and sealed posts go out as chat), the dice requests waiting for
// the host's roller, the characters and their statuses, the handouts,
// the automation log, the presentations on screen, the game master's
// manual gimmicks (run in the session), and the author's automation
// console (a dry run on a copy of the play). The characters panel makes a character from one of
// the world's templates, and the chat offers the chat palette of the
// character spoken as: an entry is sent as its post, to the channel and
// as sealed as the form says. Each panel redraws from the view when its member
// changed; every text is set as text.

import { button, el, replaceChildren } from "../editor/dom";
import { isRecord, textOr } from "../scene/document";
import type { AuthorView } from "./client";
import { chatLineRefusal, type ChatLine } from "./commands";
import { characterFromTemplate, paletteCommand, paletteRows, templateChoices, type PaletteRow } from "./character-palette";
import { waitingDiceRows } from "./dice-requests";
import { automationLogLine, automationLogRows, failedRunEntries } from "./gimmick-log";
import { gimmickFailure, type GimmickFailure } from "./gimmick-failure";
import { variableChangeLines } from "./variable-changes";
import { PLAY_TEXT } from "./texts";
import { TimerPanel } from "./timer-panel";
import { HandoutPanel } from "./handout-panel";
import { ScenePanel } from "./scene-panel";
import { ManualPanel } from "./manual-panel";
import { manualControlRows } from "./manual-controls";

export interface PanelActions {
  chat(line: ChatLine): Promise<unknown>;
  // Sends a session command, such as making a character.
  command(type: string, payload: unknown): Promise<unknown>;
  // Opens the author's own sealed post to the channel.
  reveal(channelId: string, messageId: string): Promise<unknown>;
  runEvent(event: unknown): Promise<unknown>;
  say(text: string, kind: "info" | "error"): void;
}

function entries(value: unknown): [string, Record<string, unknown>][] {
  if (Array.isArray(value)) return value.filter(isRecord).map((v, i) => [textOr(v.id, String(i)), v]);
  return isRecord(value) ? Object.entries(value).filter((e): e is [string, Record<string, unknown>] => isRecord(e[1])) : [];
}

function firstText(record: Record<string, unknown>, keys: string[], fallback: string): string {
  for (const k of keys) if (typeof record[k] === "string" && record[k] !== "") return record[k] as string;
  return fallback;
}

function valueText(value: unknown): string {
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return String(value);
  if (isRecord(value)) {
    const current = value.value ?? value.current;
    const max = value.max;
    if (current !== undefined) return max !== undefined ? `${valueText(current)}/${valueText(max)}` : valueText(current);
  }
  return JSON.stringify(value) ?? "";
}

// A character's statuses as (key, name, value text): the sheet's list of
// {id, name, value, max}, or a map of name to value.
export function statusesOf(character: Record<string, unknown>): [string, string, string][] {
  const list = character.statuses ?? character.status;
  if (Array.isArray(list)) {
    return list.filter(isRecord).map((s, i) => {
      const name = textOr(s.name, textOr(s.id, String(i)));
      const value = valueText(s.value);
      return [textOr(s.id, name), name, s.max !== undefined && s.max !== null ? `${value}/${valueText(s.max)}` : value];
    });
  }
  return isRecord(list) ? Object.entries(list).map(([name, v]) => [name, name, valueText(v)]) : [];
}

// A change of the console's answer as the author reads it: the kind of
// thing in Japanese, then the thing by its name, with its id when the two
// differ; a session member by what it is.
const CHANGE_KINDS: Record<string, string> = {
  objects: "物体",
  items: "アイテム",
  characters: "キャラクター",
  handouts: "ハンドアウト",
  audio: "音声",
  animations: "アニメーション",
  effects: "エフェクト",
  presentations: "演出",
  timelines: "タイムライン",
  participants: "参加者",
  session: "セッション",
  state: "状態",
};

const SESSION_MEMBERS: Record<string, string> = {
  active_scene_id: "表示中のシーン",
  status: "進行状態",
  variables: "変数",
};

export function changeText(change: Record<string, unknown>): string {
  const collection = textOr(change.collection, "");
  const id = textOr(change.id, "");
  const kind = CHANGE_KINDS[collection] ?? collection;
  if (collection === "session" || collection === "state") return `${kind}: ${SESSION_MEMBERS[id] ?? id}`;
  const entry = isRecord(change.after) ? change.after : isRecord(change.before) ? change.before : {};
  const name = firstText(entry, ["name", "title", "display_name"], id);
  return `${kind}: ${name === id ? id : `${name}（${id}）`}`;
}

// The console's answer as lines for the author: the refusal, or what the
// run would change, the log lines it wrote and the dice it would queue.
export function consoleLines(answer: unknown, automations: unknown = {}): string[] {
  if (!isRecord(answer)) return [];
  if (answer.ok === false) {
    const error = isRecord(answer.error) ? answer.error : {};
    const message = textOr(error.message, "");
    return [`${PLAY_TEXT.consoleRefused}${gimmickFailure(message, automations)?.text ?? message}`];
  }
  const lines: string[] = [];
  const changes = Array.isArray(answer.changes) ? answer.changes.filter(isRecord) : [];
  lines.push(changes.length === 0 ? PLAY_TEXT.consoleNoChanges : `${PLAY_TEXT.consoleChanges}${changes.length}`);
  for (const c of changes) {
    const variables = c.collection === "state" && c.id === "variables" ? variableChangeLines(c.before, c.after) : [];
    for (const line of variables.length > 0 ? variables : [changeText(c)]) lines.push(`・${line}`);
  }
  for (const entry of Array.isArray(answer.logs) ? answer.logs.filter(isRecord) : []) {
    lines.push(`${PLAY_TEXT.consoleLog}${automationLogLine(entry, automations)}`);
  }
  const dice = answer.pending_dice_count;
  if (typeof dice === "number" && dice > 0) lines.push(`${PLAY_TEXT.consoleDice}${dice}`);
  return lines;
}

// One line of the chat log as the author reads it: the channel by its
// name, the speaker (the character spoken as, the participant, or the
// system for a status line) and whether it is a sealed post still closed.
export interface ChatRow {
  kind: string;
  channelId: string;
  channel: string;
  speaker: string;
  text: string;
  sealed: boolean;
  // A sealed post of the author's own, which the author may open.
  revealable: boolean;
}

function speakerOf(view: AuthorView, message: Record<string, unknown>): string {
  if (message.kind === "system") return PLAY_TEXT.systemSpeaker;
  for (const [key, collection] of [["character_id", view.characters], ["participant_id", view.participants]] as const) {
    const id = message[key];
    if (typeof id === "string" && isRecord(collection) && isRecord(collection[id])) {
      return firstText(collection[id] as Record<string, unknown>, ["name", "display_name"], id);
    }
  }
  return firstText(message, ["speaker_name", "display_name", "name"], PLAY_TEXT.unknownSpeaker);
}

export function chatRowOf(view: AuthorView, message: Record<string, unknown>): ChatRow {
  // A message without a channel belongs to the main one.
  const channelId = textOr(message.channel_id, "main");
  const channel = isRecord(view.channels) ? view.channels[channelId] : undefined;
  const sealed = message.visibility === "sealed" || message.placeholder === true || message.secret === true;
  const text = firstText(message, ["text", "body", "content"], "");
  const own = typeof message.participant_id === "string" && message.participant_id === view.participant_id;
  return {
    kind: textOr(message.kind, "text"),
    channelId,
    channel: isRecord(channel) ? firstText(channel, ["name", "title", "label"], channelId) : channelId,
    speaker: speakerOf(view, message),
    text: sealed && text === "" ? PLAY_TEXT.sealedHidden : text,
    sealed,
    revealable: message.visibility === "sealed" && own && typeof message.id === "string",
  };
}

// The console runs' entries the log keeps, as many as the session's view lists.
const MAX_CONSOLE_LOGS = 100;

function section(id: string, title: string, ...children: Node[]): HTMLElement {
  return el("section", { class: "panel play-panel", attrs: { id } }, el("h2", { text: title }), ...children);
}

export class SessionPanels {
  readonly element: HTMLElement;
  private readonly log = el("ol", { class: "play-chat-log", attrs: { id: "play-chat-log", "aria-live": "polite" } });
  private readonly channel = el("select", { attrs: { id: "play-channel", "aria-label": PLAY_TEXT.channel } });
  private readonly speaker = el("select", { attrs: { id: "play-chat-speaker", "aria-label": PLAY_TEXT.speaker } });
  private readonly input = el("input", {
    attrs: { id: "play-chat-input", type: "text", placeholder: PLAY_TEXT.chatPlaceholder, autocomplete: "off" },
  });
  private readonly sealed = el("input", { attrs: { id: "play-chat-sealed", type: "checkbox" } });
  private readonly dice = el("ul", { attrs: { id: "play-dice" } });
  private readonly palette = el("ul", { class: "play-chat-palette", attrs: { id: "play-chat-palette", "aria-label": PLAY_TEXT.palette } });
  private readonly characters = el("ul", { attrs: { id: "play-characters" } });
  private readonly templates = el("ul", { attrs: { id: "play-character-templates" } });
  private readonly handouts: HandoutPanel;
  private readonly automationLog = el("ol", { attrs: { id: "play-automation-log" } });
  private readonly consoleInput = el("textarea", {
    attrs: { id: "play-console-event", rows: "3", placeholder: PLAY_TEXT.consolePlaceholder, spellcheck: "false" },
  });
  private readonly consoleResult = el("div", { class: "play-console-result", attrs: { id: "play-console-result" } });
  private readonly consoleManual = el("select", { attrs: { id: "play-console-manual", "aria-label": PLAY_TEXT.manualGimmick } });

  private readonly timers: TimerPanel;
  readonly scenes: ScenePanel;
  readonly manual: ManualPanel;
  private speakerChosen = false;
  // What the chat log and the dice list last showed: while the author
  // walks or carries something every answer changes the participants, and
  // a list drawn again when its rows did not change costs the play a
  // layout and a paint of the panel.
  private shownMessages = "";
  private shownDice = "";
  // The draft's gimmicks, by id: the log names those that ran.
  automations: unknown = {};
  private lastView: AuthorView | null = null;
  // The draft the play runs.
  private document: unknown = null;
  // The log entries of the author's console runs, newest first.
  private consoleLogs: unknown[] = [];
  // The gimmick runs the session refused, newest first.
  private failures: unknown[] = [];
  // The log's rows as shown, each by what it says.
  private logRows: [string, HTMLLIElement][] = [];
  private readonly emptyLog = el("li", { class: "empty", text: PLAY_TEXT.noLog });

  constructor(private readonly actions: PanelActions) {
    this.speaker.addEventListener("change", () => {
      this.speakerChosen = true;
      this.renderPalette();
    });
    const form = el(
      "form",
      { class: "play-chat-form", attrs: { id: "play-chat-form" } },
      this.channel,
      this.speaker,
      this.input,
      el("label", { class: "play-sealed" }, this.sealed, PLAY_TEXT.sealed),
      el("button", { text: PLAY_TEXT.send, attrs: { type: "submit", id: "play-chat-send" } }),
      button(PLAY_TEXT.sendDice, () => this.sendChat(true), { attrs: { id: "play-chat-dice" } }),
    );
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.sendChat(false);
    });
    const run = button(PLAY_TEXT.runEvent, () => this.runConsole(), { attrs: { id: "play-console-run" } });
    this.timers = new TimerPanel((type, payload) => actions.command(type, payload), (text, kind) => actions.say(text, kind));
    this.scenes = new ScenePanel((type, payload) => actions.command(type, payload), (text, kind) => actions.say(text, kind));
    this.handouts = new HandoutPanel((type, payload) => actions.command(type, payload));
    this.manual = new ManualPanel((type, payload) => actions.command(type, payload), (text, kind) => actions.say(text, kind));
    const runManual = button(PLAY_TEXT.runManual, () => this.runManual(), { attrs: { id: "play-console-run-manual" } });
    // The game master's controls come first: a list above them that grows
    // as the play goes on (the chat, the gimmick log) moved their buttons
    // down under the pointer, and a press aimed at one landed beside it.
    this.element = el(
      "div",
      { class: "play-panels" },
      this.scenes.element,
      this.manual.element,
      this.timers.element,
      section("play-chat", PLAY_TEXT.chat, this.log, form, el("h3", { text: PLAY_TEXT.palette }), this.palette),
      section("play-dice-panel", PLAY_TEXT.dice, this.dice),
      section("play-characters-panel", PLAY_TEXT.characters, this.characters, el("h3", { text: PLAY_TEXT.templates }), this.templates),
      section("play-handouts-panel", PLAY_TEXT.handouts, this.handouts.element),
      section("play-log-panel", PLAY_TEXT.automationLog, this.automationLog),
      section("play-console", PLAY_TEXT.console, el("p", { class: "hint", attrs: { id: "play-console-note" }, text: PLAY_TEXT.consoleDryRun }),
        el("div", { class: "row" }, this.consoleManual, runManual), this.consoleInput, run,
        el("h3", { text: PLAY_TEXT.consoleResult }), this.consoleResult),
    );
  }

  private sendChat(dice: boolean): void {
    const text = this.input.value;
    if (text.trim() === "") return;
    const channelId = this.channel.value === "" ? null : this.channel.value;
    const characterId = this.speaker.value === "" ? null : this.speaker.value;
    const line = { text, channelId, characterId, sealed: this.sealed.checked, dice };
    // A roll over the roller's limits goes nowhere; the line stays to mend.
    const refusal = chatLineRefusal(line);
    if (refusal !== null) return this.actions.say(refusal, "error");
    void this.actions.chat(line).then(
      () => {
        this.input.value = "";
        this.sealed.checked = false;
      },
      () => {
        // The refusal text has been shown; the line stays for another try.
      },
    );
  }

  private runConsole(): void {
    let event: unknown;
    try {
      event = JSON.parse(this.consoleInput.value);
    } catch {
      event = undefined;
    }
    if (!isRecord(event)) {
      this.actions.say(PLAY_TEXT.consoleInvalid, "error");
      return;
    }
    this.runEvent(event);
  }

  private runManual(): void {
    if (this.consoleManual.value === "") return;
    this.runEvent({ type: "manual.triggered", payload: { automation_id: this.consoleManual.value } });
  }

  private runEvent(event: unknown): void {
    void this.actions.runEvent(event).then(
      (answer) => {
        replaceChildren(this.consoleResult, ...consoleLines(answer, this.automations).map((line) => el("p", { text: line })));
        // The run's entries join the log, which the session's own copy
        // never receives; so does a run that failed.
        const error = isRecord(answer) && answer.ok === false && isRecord(answer.error) ? answer.error : null;
        const failure = error ? gimmickFailure(textOr(error.message, ""), this.automations) : null;
        const logs = [...(failure ? failedRunEntries(failure, Date.now()) : []),
          ...(isRecord(answer) && Array.isArray(answer.logs) ? answer.logs : [])];
        if (logs.length > 0) {
          this.consoleLogs = [...logs, ...this.consoleLogs].slice(0, MAX_CONSOLE_LOGS);
          this.renderAutomationLog(this.lastView);
        }
      },
      () => {},
    );
  }

  // A gimmick run the session refused and took back: listed in the log,
  // which the session's own copy never receives.
  noteFailure(failure: GimmickFailure): void {
    this.failures = [...failedRunEntries(failure, Date.now()), ...this.failures].slice(0, MAX_CONSOLE_LOGS);
    this.renderAutomationLog(this.lastView);
  }

  // The draft the play runs: its templates, its scenes by title.
  showDraft(document: unknown): void {
    this.document = document;
    this.showTemplates(document);
    this.scenes.showScenes(document);
    this.manual.showScenes(document);
  }

  // The draft's character templates, offered to make characters from.
  private showTemplates(document: unknown): void {
    const templates = isRecord(document) && isRecord(document.character_templates) ? document.character_templates : {};
    const rows = templateChoices(document).map(({ id, name }) =>
      el(
        "li",
        { attrs: { "data-id": id } },
        el("span", { class: "name", text: name }),
        button(PLAY_TEXT.fromTemplate, () => this.createFrom(id, templates[id]), { attrs: { "data-action": "create-character" } }),
      ),
    );
    replaceChildren(this.templates, ...(rows.length > 0 ? rows : [el("li", { class: "empty", text: PLAY_TEXT.noTemplates })]));
  }

  private createFrom(id: string, template: unknown): void {
    if (!isRecord(template)) return;
    const { type, payload } = characterFromTemplate(id, template);
    // A refusal has been said by the session.
    void this.actions.command(type, payload).catch(() => {});
  }

  render(view: AuthorView, changed: ReadonlySet<string>, pendingDice: ReadonlyMap<string, unknown>): void {
    this.lastView = view;
    if (changed.has("channels")) this.renderChannels(view);
    if (changed.has("messages") || changed.has("participants") || changed.has("characters")) this.renderMessages(view);
    if (changed.has("characters") || changed.has("character_hud")) {
      this.renderCharacters(view);
      this.renderSpeakers(view);
      this.renderPalette();
    }
    if (changed.has("handouts") || changed.has("participants")) this.renderHandouts(view);
    if (changed.has("automation_logs")) this.renderAutomationLog(view);
    if (changed.has("manual_controls")) {
      this.renderManualControls(view);
      this.manual.render(view.manual_controls);
    }
    if (changed.has("timers")) this.timers.render(view.timers);
    this.renderDice(view, pendingDice);
    this.scenes.render(view);
  }

  private renderChannels(view: AuthorView): void {
    const current = this.channel.value;
    const options = entries(view.channels).map(([id, c]) =>
      el("option", { text: firstText(c, ["name", "title", "label"], id), attrs: { value: id } }),
    );
    if (options.length === 0) options.push(el("option", { text: PLAY_TEXT.chat, attrs: { value: "" } }));
    replaceChildren(this.channel, ...options);
    if (options.some((o) => o.value === current)) this.channel.value = current;
  }

  // The author speaks as themself or as one of the characters; a game
  // command such as ":HP-3" changes the character spoken as.
  private renderSpeakers(view: AuthorView): void {
    const current = this.speaker.value;
    const options = [
      el("option", { text: PLAY_TEXT.asAuthor, attrs: { value: "" } }),
      ...entries(view.characters).map(([id, c]) => el("option", { text: firstText(c, ["name", "display_name"], id), attrs: { value: id } })),
    ];
    replaceChildren(this.speaker, ...options);
    // Until the author picks one, the first character is the speaker, as a
    // player speaks as theirs.
    const kept = options.some((o) => o.value === current) && (this.speakerChosen || current !== "");
    this.speaker.value = kept ? current : (options[1]?.value ?? "");
  }

  private renderPalette(): void {
    const characterId = this.speaker.value === "" ? null : this.speaker.value;
    const rows = paletteRows(this.lastView?.characters, characterId).map((row) =>
      el(
        "li",
        { attrs: { "data-key": row.key } },
        button(row.title, () => this.sendPalette(row), { title: row.text, attrs: { "data-action": "use-palette" } }),
      ),
    );
    replaceChildren(this.palette, ...(rows.length > 0 ? rows : [el("li", { class: "empty", text: PLAY_TEXT.noPalette })]));
  }

  private sendPalette(row: PaletteRow): void {
    const place = {
      channelId: this.channel.value === "" ? null : this.channel.value,
      characterId: this.speaker.value === "" ? null : this.speaker.value,
      sealed: this.sealed.checked,
    };
    const { type, payload } = paletteCommand(row, place);
    // A refusal has been said by the session; the form is left as it was.
    void this.actions.command(type, payload).then(() => (this.sealed.checked = false), () => {});
  }

  private renderMessages(view: AuthorView): void {
    const messages = Array.isArray(view.messages) ? view.messages.filter(isRecord) : [];
    const chatRows = messages.map((m) => chatRowOf(view, m));
    const key = JSON.stringify([messages.map((m) => m.id), chatRows]);
    if (key === this.shownMessages) return;
    this.shownMessages = key;
    const rows = messages.map((m, i) => {
      const row = chatRows[i];
      const li = el(
        "li",
        { class: `play-message kind-${row.kind.replace(/[^a-z_-]/gi, "")}`, attrs: { "data-id": textOr(m.id, "") } },
        el("span", { class: "speaker", text: `[${row.channel}] ${row.speaker}` }),
        ...(row.sealed ? [el("span", { class: "sealed-mark", text: PLAY_TEXT.sealed })] : []),
        el("span", { class: "text", text: row.text }),
      );
      if (row.revealable) {
        const id = textOr(m.id, "");
        li.append(button(PLAY_TEXT.reveal, () => void this.actions.reveal(row.channelId, id).catch(() => {}), { class: "reveal" }));
      }
      if (row.sealed) li.dataset.sealed = "true";
      return li;
    });
    replaceChildren(this.log, ...rows);
    this.log.scrollTop = this.log.scrollHeight;
  }

  private renderDice(view: AuthorView, pending: ReadonlyMap<string, unknown>): void {
    const waiting = waitingDiceRows(view.messages, pending);
    const key = JSON.stringify(waiting);
    if (key === this.shownDice) return;
    this.shownDice = key;
    const rows = waiting.map(({ id, what }) =>
      el("li", { attrs: { "data-id": id } }, el("span", { class: "name", text: what }), el("span", { class: "state", text: PLAY_TEXT.dicePending })),
    );
    replaceChildren(this.dice, ...(rows.length > 0 ? rows : [el("li", { class: "empty", text: PLAY_TEXT.noDice })]));
  }

  private renderCharacters(view: AuthorView): void {
    const rows = entries(view.characters).map(([id, c]) => {
      const values = statusesOf(c).map(([key, name, v]) =>
        el("span", { class: "status", attrs: { "data-status": key }, text: `${name}: ${v}` }),
      );
      return el("li", { attrs: { "data-id": id } }, el("span", { class: "name", text: firstText(c, ["name", "display_name"], id) }), ...values);
    });
    replaceChildren(this.characters, ...(rows.length > 0 ? rows : [el("li", { class: "empty", text: PLAY_TEXT.noCharacters })]));
  }

  private renderHandouts(view: AuthorView): void {
    this.handouts.render(view.handouts, view);
  }

  // The console's own chooser, for a dry run of a manual gimmick.
  private renderManualControls(view: AuthorView): void {
    const current = this.consoleManual.value;
    const options = manualControlRows(view.manual_controls, this.document).map((row) =>
      el("option", { text: row.title, attrs: { value: row.id } }),
    );
    if (options.length === 0) options.push(el("option", { text: PLAY_TEXT.noManual, attrs: { value: "" } }));
    replaceChildren(this.consoleManual, ...options);
    if (options.some((o) => o.value === current)) this.consoleManual.value = current;
  }

  // A run adds a line at the top: the rows that show the same line again
  // stay where they stand, and only the new ones are made and put in.
  private renderAutomationLog(view: AuthorView | null): void {
    const kept = new Map<string, HTMLLIElement[]>();
    for (const [key, item] of this.logRows) {
      const same = kept.get(key);
      if (same) same.push(item);
      else kept.set(key, [item]);
    }
    const rows = automationLogRows(view?.automation_logs, this.consoleLogs, this.automations, this.failures);
    this.logRows = rows.map((row) => {
      const key = JSON.stringify([row.text, row.title, row.console, row.failed]);
      const item =
        kept.get(key)?.shift() ??
        el("li", {
          text: row.console ? `${PLAY_TEXT.consoleLogMark}${row.text}` : row.text,
          title: row.title ?? undefined,
          attrs: { ...(row.console ? { "data-source": "console" } : {}), ...(row.failed ? { "data-failed": "true" } : {}) },
        });
      return [key, item];
    });
    const items = this.logRows.length > 0 ? this.logRows.map(([, item]) => item) : [this.emptyLog];
    items.forEach((item, i) => {
      const at = this.automationLog.children[i];
      if (at !== item) this.automationLog.insertBefore(item, at ?? null);
    });
    while (this.automationLog.children.length > items.length) this.automationLog.lastElementChild!.remove();
  }
}

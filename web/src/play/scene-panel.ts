// The game master's scene chooser in the trial play's side panel: the
// draft's scenes, the one the session shows chosen, whether the players are
// moved to the new scene's spawn point (off unless ticked, as the scene
// change's own default), and a button that sends the session there. A
// participant who is no game master sees none.

import { button, el, replaceChildren } from "../editor/dom";
import { mayChangeScene, sceneChoices, sceneEntry, sceneEntryRefusal } from "./scene-choice";

export const SCENE_PANEL_TEXT = {
  title: "シーン（GM）",
  scene: "シーン",
  enter: "このシーンへ移動",
  move: "参加者を移動先のシーンの開始地点へ移す",
} as const;

export class ScenePanel {
  readonly element: HTMLElement;
  private readonly select = el("select", { attrs: { id: "play-scene", "aria-label": SCENE_PANEL_TEXT.scene } });
  private document: unknown = null;
  private view: unknown = null;
  private active: unknown = undefined;
  private readonly move = el("input", { attrs: { id: "play-scene-move", type: "checkbox" } });
  private readonly enterButton = button(SCENE_PANEL_TEXT.enter, () => this.enter(), { attrs: { id: "play-scene-enter" } });
  // Why the button is disabled (the scene chosen is the one shown).
  private readonly reason = el("p", { class: "hint", attrs: { id: "play-scene-reason" } });

  constructor(
    private readonly command: (type: string, payload: unknown) => Promise<unknown>,
    private readonly say: (text: string, kind: "info" | "error") => void = () => {},
  ) {
    this.element = el(
      "section",
      { class: "panel play-panel", attrs: { id: "play-scene-panel" } },
      el("h2", { text: SCENE_PANEL_TEXT.title }),
      el("div", { class: "play-scene-chooser" }, this.select, this.enterButton),
      el("label", { class: "play-scene-move" }, this.move, SCENE_PANEL_TEXT.move),
      this.reason,
    );
    this.element.hidden = true;
    this.select.addEventListener("change", () => this.offerEntry());
    this.offerEntry();
  }

  // The button is offered for another scene than the one shown.
  private offerEntry(): void {
    const refusal = sceneEntryRefusal(this.view, this.select.value);
    this.enterButton.disabled = refusal !== null;
    this.enterButton.title = refusal ?? "";
    this.reason.textContent = refusal ?? "";
    this.reason.hidden = refusal === null;
  }

  showScenes(document: unknown): void {
    this.document = document;
    replaceChildren(this.select, ...sceneChoices(document).map((s) => el("option", { text: s.title, attrs: { value: s.id } })));
    this.active = undefined;
    this.offerEntry();
  }

  // Follows the session's scene; the author's choice stays until it changes.
  render(view: unknown): void {
    this.view = view;
    this.element.hidden = !mayChangeScene(view);
    const active = typeof view === "object" && view !== null ? (view as { active_scene_id?: unknown }).active_scene_id : undefined;
    this.element.dataset.active = typeof active === "string" ? active : "";
    if (active !== this.active) {
      this.active = active;
      if (typeof active === "string") this.select.value = active;
    }
    this.offerEntry();
  }

  private enter(): void {
    const refusal = sceneEntryRefusal(this.view, this.select.value);
    if (refusal !== null) return this.say(refusal, "info");
    const entry = sceneEntry(this.view, this.document, this.select.value, this.move.checked);
    // A refusal has been said by the session.
    if (entry) void this.command(entry.type, entry.payload).catch(() => {});
  }
}

// The trial play's way of acting on objects: the prompt over the view that
// names the object within reach and what can be done with it (each action a
// button with its key), the keys that do it, and the carrying of a held
// object, one grab move per frame at most and one in flight. What to offer
// and what to send is decided by object-actions.ts.

import { button, el } from "../editor/dom";
import type { Vec3 } from "../scene/document";
import type { AuthorView } from "./client";
import {
  actionsFor,
  CandidateIndex,
  CARRY_INTERVAL_MS,
  carryPoint,
  carryStep,
  commandsOf,
  grabMove,
  type Held,
  heldOf,
  type ObjectAction,
  targetOf,
} from "./object-actions";
import { OBJECT_ACTION_TEXT } from "./texts";
import { effectiveObject } from "./view-diff";

export interface ObjectPromptHost {
  // Sends one session command; rejects once the refusal has been said.
  command(type: string, payload: unknown): Promise<unknown>;
  worldPositionOf(id: string): Vec3 | null;
  localPositionOf(id: string, world: Vec3): Vec3;
  now(): number;
  // The author took or let go of these objects: the walker's colliders of
  // them are out of date.
  heldChanged(ids: readonly string[]): void;
  // Draws the carried object at `local` (in its parent's space) until the
  // next call; null: where the view has it again.
  drawCarried(id: string, local: Vec3 | null): void;
}

// A carried object is moved again once the author's hold point is this far
// from where it was last sent.
const CARRY_EPSILON_METRES = 0.01;

export class ObjectPrompt {
  readonly element = el("div", { class: "play-object-prompt", attrs: { id: "play-object-prompt", role: "group" } });
  private actions: ObjectAction[] = [];
  private shownKey = "";
  private busy = false;
  // A view that came while an action ran, shown once the action is over
  // (its keys are taken again from then on).
  private waiting: { view: AuthorView; body: Vec3; yaw: number } | null = null;
  private moving = false;
  // The view the candidates were listed from, and them.
  private listedFrom: AuthorView | null = null;
  private listedHeld = "";
  private candidates: string[] = [];
  // What each object offers, as of the view it was brought up to.
  private readonly index = new CandidateIndex();
  private indexedFrom: AuthorView | null = null;
  // Where the held object was last sent (world space), and when.
  private carried: { objectId: string; at: Vec3; sentAt: number } | null = null;
  private heldId: string | null = null;
  // The object the author clicked, while it is within reach.
  private picked: string | null = null;

  constructor(private readonly host: ObjectPromptHost) {
    this.element.hidden = true;
  }

  // One frame: what is within reach, the prompt, and the carried object.
  frame(view: AuthorView | null, body: Vec3, yaw: number): void {
    const held = this.show(view, body, yaw);
    if (held) this.carry(held, view, carryPoint(body, yaw));
    else this.carried = null;
  }

  // A new view: what it changed (an object taken or let go of) is offered
  // at once rather than at the next frame.
  viewShown(view: AuthorView, body: Vec3, yaw: number): void {
    if (this.busy) this.waiting = { view, body, yaw };
    else this.show(view, body, yaw);
  }

  // What is within reach and the prompt for it, as `view` has them.
  // Returns what is held.
  private show(view: AuthorView | null, body: Vec3, yaw: number): Held | null {
    const held = view ? heldOf(view) : null;
    const heldId = held?.objectId ?? null;
    if (heldId !== this.heldId) {
      if (this.heldId !== null) this.host.drawCarried(this.heldId, null);
      const ids = [this.heldId, heldId].filter((id): id is string => id !== null);
      this.heldId = heldId;
      this.host.heldChanged(ids);
    }
    this.listCandidates(view, held);
    const positions = new Map<string, Vec3>();
    for (const id of this.candidates) {
      const p = this.host.worldPositionOf(id);
      if (p) positions.set(id, p);
    }
    const target = targetOf(this.picked, positions, body, yaw);
    if (target !== this.picked) this.picked = null;
    this.actions = actionsFor(view, target, held);
    this.render(view, target, held);
    return held;
  }

  // A new view came, changing the objects `changed` names (null: any).
  viewChanged(view: AuthorView, changed: readonly string[] | null): void {
    this.index.update(view, this.indexedFrom === null ? null : changed);
    this.indexedFrom = view;
  }

  // The author clicked `id` in the view (null: nothing there).
  pick(id: string | null): void {
    this.picked = id;
  }

  // A key of an offered action: true when it did something.
  key(code: string): boolean {
    const chosen = this.actions.find((a) => a.code === code);
    if (!chosen) return false;
    void this.run(chosen);
    return true;
  }

  private listCandidates(view: AuthorView | null, held: Held | null): void {
    const heldKey = held?.objectId ?? "";
    if (view === this.listedFrom && heldKey === this.listedHeld) return;
    this.listedFrom = view;
    this.listedHeld = heldKey;
    if (view !== null && view !== this.indexedFrom) this.viewChanged(view, null);
    this.candidates = view ? this.index.list(view, held) : [];
  }

  private async run(chosen: ObjectAction): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      const held = this.listedFrom ? heldOf(this.listedFrom) : null;
      for (const { type, payload } of commandsOf(chosen, held)) await this.host.command(type, payload);
    } catch {
      // The host's refusal is in the message bar already.
    } finally {
      this.busy = false;
      const waiting = this.waiting;
      this.waiting = null;
      if (waiting) this.show(waiting.view, waiting.body, waiting.yaw);
    }
  }

  // The object is drawn each frame where the next move would put it; the
  // move itself goes once the last one is answered and CARRY_INTERVAL_MS
  // have passed since it was sent.
  private carry(held: Held, view: AuthorView | null, wanted: Vec3): void {
    if (this.busy) return;
    const now = this.host.now();
    if (!this.carried || this.carried.objectId !== held.objectId) {
      if (this.moving) return;
      const start = this.host.worldPositionOf(held.objectId);
      if (!start) return;
      this.carried = { objectId: held.objectId, at: start, sentAt: now };
    }
    const from = this.carried.at;
    const next = carryStep(from, wanted, now - this.carried.sentAt);
    const local = this.host.localPositionOf(held.objectId, next);
    this.host.drawCarried(held.objectId, local);
    if (Math.hypot(wanted[0] - from[0], wanted[1] - from[1], wanted[2] - from[2]) < CARRY_EPSILON_METRES) return;
    if (this.moving || now - this.carried.sentAt < CARRY_INTERVAL_MS) return;
    const { type, payload } = grabMove(held, effectiveObject(view, held.objectId), local);
    this.moving = true;
    const carried = this.carried;
    this.host
      .command(type, payload)
      .then(() => {
        carried.at = next;
        carried.sentAt = now;
      })
      .catch(() => {
        // Refused (said already): the next move starts from where the view
        // has the object.
        this.carried = null;
        this.host.drawCarried(held.objectId, null);
      })
      .finally(() => (this.moving = false));
  }

  private render(view: AuthorView | null, target: string | null, held: Held | null): void {
    const named = held ? held.objectId : target;
    const key = JSON.stringify([named, target, this.actions.map((a) => [a.label, a.socketId])]);
    if (key === this.shownKey) return;
    this.shownKey = key;
    this.element.replaceChildren();
    this.element.hidden = this.actions.length === 0;
    if (this.actions.length === 0) {
      delete this.element.dataset.target;
      return;
    }
    const name = (id: string | null) => {
      const object = id ? effectiveObject(view, id) : null;
      return object && typeof object.name === "string" && object.name !== "" ? object.name : id ?? "";
    };
    this.element.dataset.target = target ?? "";
    const heading = held ? `${OBJECT_ACTION_TEXT.holding}: ${name(held.objectId)}` : name(target);
    this.element.append(el("span", { class: "play-object-name", text: heading }));
    for (const offered of this.actions) {
      const label = offered.socketId !== null ? `${offered.label}（${name(offered.socketId)}）` : offered.label;
      this.element.append(
        button(label, () => void this.run(offered), { attrs: { "data-action": offered.kind, id: `play-object-${offered.kind}` } }),
      );
    }
  }
}

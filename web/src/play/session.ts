// One trial play as the author's browser runs it, apart from the page:
// it opens the preview, makes the author ready, keeps the newest view of
// the host, sends presence samples, ticks and physics reports at their
// rates (a sample never behind a command on its way), and turns every
// answer and refusal into one of three outcomes for the page: a new view,
// a text to show, or the end of the play.

import { isRecord } from "../scene/document";
import type { AuthorView, PreviewClient } from "./client";
import {
  commandEnvelope,
  isStaleDraft,
  isTransportFailure,
  parseFailure,
  type Precondition,
  type RandomToken,
  randomToken,
  refusalAction,
  type SessionCommand,
} from "./commands";
import { forgetAnsweredDice } from "./dice-requests";
import { type BodyState, physicsViewOf, PhysicsReports } from "./physics-reports";
import { type AvatarPose, presenceSample, PresenceRate, SentBodyPositions } from "./pose";
import { diffViews, type ViewDiff } from "./view-diff";
import { PLAY_TEXT } from "./texts";
import type { Vec3 } from "../scene/document";

// While no sample went out for this long, the host is ticked instead, so
// timers and automations run while the author stands still.
export const TICK_INTERVAL_MS = 1000;
export const PHYSICS_INTERVAL_MS = 100;

export type PreviewApi = Pick<
  PreviewClient,
  "start" | "stop" | "state" | "command" | "presence" | "tick" | "physicsReady" | "physicsUpdate" | "automation"
>;

export interface SessionEvents {
  view(view: AuthorView, diff: ViewDiff): void;
  // A text for the author: a refusal, or why the play ended.
  say(text: string, kind: "info" | "error"): void;
  ended(text: string): void;
  // A command or a console run went through: a refusal still shown from
  // an earlier try is no longer true.
  succeeded?(): void;
}

export class PlayEnded extends Error {}

export class PlaySession {
  view: AuthorView | null = null;
  private ended = false;
  private closed = false;
  // Answers are applied in the order their requests left; a late answer
  // to an earlier request never replaces a newer view.
  private sent = 0;
  private applied = 0;
  private readonly rate = new PresenceRate();
  private presenceGeneration: unknown = null;
  private readonly sentBodies = new SentBodyPositions();
  // The teleport this browser has answered: the host ignores presence
  // until the author's client says it arrived.
  private teleportAnswered: string | null = null;
  private lastRequestAt = -Infinity;
  // Commands on their way: the host answers one request at a time, so a
  // sample sent now would wait behind them (a grab move on a large world
  // takes its time); it goes once they are answered, before the next one,
  // and a command waits for the sample on its way (a short wait) instead.
  private commandsInFlight = 0;
  private presenceAnswered: Promise<void> | null = null;
  private tickInFlight = false;
  private physicsInFlight = false;
  private lastPhysicsAt = -Infinity;
  readonly physics = new PhysicsReports(() => this.participantId());
  // Dice requests the session queued for the host's roller, by message or
  // job id, until a view's message answers them.
  readonly pendingDice = new Map<string, unknown>();

  constructor(
    private readonly api: PreviewApi,
    private readonly events: SessionEvents,
    private readonly draftRevision: unknown,
    private readonly now: () => number = Date.now,
    private readonly token: RandomToken = randomToken,
  ) {}

  get isOver(): boolean {
    return this.ended;
  }

  participantId(): string | null {
    const id = this.view?.participant_id;
    return typeof id === "string" ? id : null;
  }

  stateEpoch(): unknown {
    return this.view?.state_epoch ?? null;
  }

  // Opens the play and makes the author ready; false when it could not
  // start (the text has been said).
  async open(): Promise<boolean> {
    try {
      this.accept(await this.api.start(this.draftRevision), ++this.sent);
      const ack = await this.command("participant.ready", {});
      const result = isRecord(ack) && isRecord(ack.result) ? ack.result : {};
      if (result.presence_generation !== undefined) this.presenceGeneration = result.presence_generation;
      return !this.ended;
    } catch (failure) {
      // Whatever stopped the start ends the play, with its text.
      if (!this.ended) this.end(failure);
      return false;
    }
  }

  // Drops the host (also after the play ended on its own, so that a
  // changed draft leaves no host behind); closing twice sends nothing.
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    this.ended = true;
    try {
      await this.api.stop();
    } catch {
      // Closing succeeds with or without a host; a failed bridge leaves
      // nothing for the author to do.
    }
  }

  // Sends one session command; resolves with its acknowledgement, rejects
  // with the refusal text (already said).
  async command(type: string, payload: unknown, preconditions?: Precondition[]): Promise<unknown> {
    const command = commandEnvelope(type, payload, this.stateEpoch(), { now: this.now(), token: this.token, preconditions });
    return this.sendCommand(command, true);
  }

  private async sendCommand(command: SessionCommand, retry: boolean): Promise<unknown> {
    if (this.ended) throw new PlayEnded();
    this.commandsInFlight++;
    let answered: Promise<Awaited<ReturnType<PreviewApi["command"]>>>;
    try {
      while (this.presenceAnswered) await this.presenceAnswered;
      answered = this.api.command(command);
    } catch (failure) {
      this.commandsInFlight--;
      throw failure;
    }
    const order = ++this.sent;
    this.lastRequestAt = this.now();
    try {
      const answer = await answered.finally(() => this.commandsInFlight--);
      // Noted first, so that the panels drawn from the new view list it.
      this.notePendingDice(answer.ack, command.payload);
      this.accept(answer.state, order);
      this.events.succeeded?.();
      return answer.ack;
    } catch (failure) {
      const parsed = parseFailure(failure);
      // No answer at all: the same operation again, which the host
      // answers from its record if it did apply it.
      if (retry && isTransportFailure(parsed) && !(failure instanceof PlayEnded)) return this.sendCommand(command, false);
      throw this.refused(failure);
    }
  }

  // Whether `position` is one this browser sent as its body: the host's
  // echo of the walk, which does not move the walker.
  sentBody(position: unknown): boolean {
    return this.sentBodies.includes(position);
  }

  // A presence sample of `pose`, when one is due.
  async presence(pose: AvatarPose): Promise<void> {
    const now = this.now();
    const generation = this.presenceGenerationOfView();
    if (this.ended || generation === undefined || this.commandsInFlight > 0) return;
    const sample = presenceSample({ stateEpoch: this.stateEpoch(), presenceGeneration: generation }, pose, now);
    if (!this.rate.due(now, sample)) return;
    this.rate.sent(now, sample);
    this.sentBodies.remember(sample.body.position);
    this.lastRequestAt = now;
    const order = ++this.sent;
    const answered = this.api.presence(sample);
    const settled = answered.then(
      () => undefined,
      () => undefined,
    );
    this.presenceAnswered = settled;
    try {
      const answer = await answered;
      if (answer.state) this.accept(answer.state, order);
    } catch (failure) {
      this.refused(failure);
    } finally {
      if (this.presenceAnswered === settled) this.presenceAnswered = null;
      this.rate.answered();
    }
  }

  // A tick, when nothing else reached the host for a while.
  async tick(): Promise<void> {
    const now = this.now();
    if (this.ended || this.tickInFlight || now - this.lastRequestAt < TICK_INTERVAL_MS) return;
    this.tickInFlight = true;
    this.lastRequestAt = now;
    const order = ++this.sent;
    try {
      const answer = await this.api.tick();
      if (answer.changed && answer.state) this.accept(answer.state, order);
    } catch (failure) {
      this.refused(failure);
    } finally {
      this.tickInFlight = false;
    }
  }

  // Ready reports and physics updates of the simulated bodies.
  async reportPhysics(states: ReadonlyMap<string, BodyState>, scaleOf: (id: string) => Vec3): Promise<void> {
    const now = this.now();
    if (this.ended || this.physicsInFlight || now - this.lastPhysicsAt < PHYSICS_INTERVAL_MS) return;
    this.physicsInFlight = true;
    this.lastPhysicsAt = now;
    try {
      const ready = this.physics.readyDue(now);
      if (ready) {
        this.physics.readySent(ready, now);
        const order = ++this.sent;
        try {
          const answer = await this.api.physicsReady(ready);
          if (answer.state) this.accept(answer.state, order);
        } catch (failure) {
          this.physics.readyFailed();
          throw failure;
        }
      }
      for (const update of this.physics.updates(states, scaleOf)) {
        const order = ++this.sent;
        const answer = await this.api.physicsUpdate(update);
        this.physics.updateSent(update, answer.state ? physicsViewOf(answer.state) : null);
        if (answer.state) this.accept(answer.state, order);
      }
    } catch (failure) {
      this.refused(failure);
    } finally {
      this.physicsInFlight = false;
    }
  }

  async reload(): Promise<void> {
    if (this.ended) return;
    const order = ++this.sent;
    try {
      this.accept(await this.api.state(), order);
    } catch (failure) {
      this.refused(failure);
    }
  }

  // The author's automation console: runs one event on a copy of the play.
  async runEvent(event: unknown): Promise<unknown> {
    try {
      const answer = await this.api.automation(this.draftRevision, event);
      this.notePendingDice(answer);
      this.events.succeeded?.();
      return answer;
    } catch (failure) {
      throw this.refused(failure);
    }
  }

  private presenceGenerationOfView(): unknown {
    const id = this.participantId();
    const participants = this.view?.participants;
    const me = id !== null && isRecord(participants) ? participants[id] : undefined;
    if (isRecord(me) && me.presence_generation !== undefined && me.presence_generation !== null) {
      return me.presence_generation;
    }
    return this.presenceGeneration === null ? undefined : this.presenceGeneration;
  }

  private accept(view: unknown, order: number): void {
    if (this.ended || !isRecord(view) || order < this.applied) return;
    this.applied = order;
    const previous = this.view;
    const diff = diffViews(previous, view);
    this.view = view;
    forgetAnsweredDice(this.pendingDice, view.messages);
    if (previous !== null && diff.reload) this.rate.reset();
    const participants = view.participants;
    const me = this.participantId();
    const mine = me !== null && isRecord(participants) ? participants[me] : undefined;
    if (isRecord(mine) && mine.presence_generation !== this.presenceGeneration && mine.presence_generation !== undefined) {
      this.presenceGeneration = mine.presence_generation;
      this.rate.reset();
    }
    this.physics.observe(physicsViewOf(view), view.state_epoch ?? null);
    this.events.view(view, diff);
    const teleport = isRecord(mine) && isRecord(mine.pending_teleport) ? mine.pending_teleport.event_id : undefined;
    if (typeof teleport === "string" && teleport !== this.teleportAnswered) {
      this.teleportAnswered = teleport;
      this.command("participant.teleport_ready", { event_id: teleport }).catch(() => {
        // Said already; the next view with the teleport still pending asks again.
        this.teleportAnswered = null;
      });
    }
  }

  // Dice requests queued by a command ({"dice_job": ...}) or by the console.
  // The host's acknowledgement names a queued job by its id alone; the
  // author's own request says what was asked for.
  private notePendingDice(answer: unknown, sent?: unknown): void {
    const found: unknown[] = [];
    const walk = (value: unknown, depth: number) => {
      if (depth > 4 || !isRecord(value)) return;
      if (value.dice_job !== undefined) found.push(value.dice_job);
      for (const key of ["result", "dice_requests", "dice_jobs"]) {
        const v = value[key];
        if (Array.isArray(v)) v.forEach((x) => found.push(x));
        else walk(v, depth + 1);
      }
    };
    walk(answer, 0);
    for (const job of found) {
      const id = isRecord(job) && typeof job.id === "string" ? job.id : `dice-${this.pendingDice.size + 1}`;
      const asked = isRecord(sent) && typeof sent.text === "string" ? sent.text : undefined;
      const named = isRecord(job) && (typeof job.command === "string" || typeof job.expression === "string");
      this.pendingDice.set(id, isRecord(job) && !named && asked !== undefined ? { ...job, command: asked } : job);
    }
    // A view that came back first may already hold the roll.
    forgetAnsweredDice(this.pendingDice, this.view?.messages);
  }

  // Says the refusal; ends the play when the host is gone or the draft
  // moved on; reloads the view when the state moved on. Returns the text.
  private refused(failure: unknown): string {
    if (failure instanceof PlayEnded) return "";
    const parsed = parseFailure(failure);
    const action = refusalAction(parsed);
    if (action === "end" || isStaleDraft(parsed)) return this.end(failure);
    this.events.say(parsed.message, "error");
    if (action === "reload") void this.reload();
    return parsed.message;
  }

  private end(failure: unknown): string {
    const parsed = parseFailure(failure);
    const text = isStaleDraft(parsed) ? `${PLAY_TEXT.staleDraft}（${parsed.message}）` : parsed.message;
    this.ended = true;
    this.events.ended(text);
    return text;
  }
}

// The trial play's one door to the local API: every preview route of the
// open draft, reached through the page's request command in the window's
// form (view-objects.ts), which each answer is opened from, so that what
// the rest of the play sees is the route's own answer. Failures reject
// with the bridge's "code: message" text.

import { apiPath, desktop } from "../editor/api";
import type { SessionCommand } from "./commands";
import type { PhysicsUpdate, ReadyReport } from "./physics-reports";
import type { PresenceSample } from "./pose";
import { isRecord } from "../scene/document";
import { PLAY_TEXT } from "./texts";
import { type HeldView, openWindowAnswer, type ViewPlace } from "./view-objects";

export type AuthorView = Record<string, unknown>;

export interface CommandAnswer {
  ack: unknown;
  state: AuthorView;
}

export interface PresenceAnswer {
  ok: boolean;
  state?: AuthorView;
}

export interface ChangeAnswer {
  changed: boolean;
  state?: AuthorView;
}

export interface ConsoleAnswer {
  [key: string]: unknown;
}

// One request in the window's form: `heldView` is the number of the view
// the page holds (0: none).
export type Request = (method: string, path: string, body: unknown, heldView: number) => Promise<unknown>;

export class PreviewClient {
  // The newest view an answer brought, complete: what the next request
  // names as held.
  private held: HeldView | null = null;
  // Requests on their way: an answer is laid over the held view's own
  // records only while no other answer may be opened against them.
  private onTheirWay = 0;

  constructor(
    readonly worldId: string,
    readonly draftId: string,
    private readonly request: Request = desktop.previewRequest,
  ) {}

  private path(...rest: string[]): string {
    return apiPath("worlds", this.worldId, "drafts", this.draftId, ...rest);
  }

  // A request, counted among those on their way until its answer is in.
  private async send(method: string, path: string, body: unknown, held: number): Promise<unknown> {
    this.onTheirWay++;
    try {
      return await this.request(method, path, body, held);
    } finally {
      this.onTheirWay--;
    }
  }

  private async call<T>(method: string, path: string, body: unknown, place: ViewPlace): Promise<T> {
    const base = this.held;
    const wrapped = await this.send(method, path, body, base?.number ?? 0);
    let opened = openWindowAnswer(wrapped, place, base, base !== null && base === this.held && this.onTheirWay === 0);
    if (opened === null) {
      // An answer the held view cannot complete: its view is read whole.
      const read = await this.send("GET", this.path("preview", "state"), undefined, 0);
      const whole = openWindowAnswer(read, "whole", null);
      if (whole?.held == null || !isRecord(wrapped)) throw new Error(PLAY_TEXT.unreadableAnswer);
      const answer = place === "whole" ? whole.answer : { ...(isRecord(wrapped.answer) ? wrapped.answer : {}), state: whole.answer };
      opened = { answer, held: whole.held };
    }
    if (opened.held !== null && (this.held === null || opened.held.number > this.held.number)) this.held = opened.held;
    return opened.answer as T;
  }

  // Opens (or reuses) the trial play of the draft at that revision.
  start(draftRevision: unknown): Promise<AuthorView> {
    return this.call<AuthorView>("POST", this.path("preview"), { draft_revision: draftRevision }, "whole");
  }

  stop(): Promise<unknown> {
    return this.call("DELETE", this.path("preview"), undefined, "whole");
  }

  state(): Promise<AuthorView> {
    return this.call<AuthorView>("GET", this.path("preview", "state"), undefined, "whole");
  }

  command(command: SessionCommand): Promise<CommandAnswer> {
    return this.call<CommandAnswer>("POST", this.path("preview", "commands"), command, "state");
  }

  presence(sample: PresenceSample): Promise<PresenceAnswer> {
    return this.call<PresenceAnswer>("POST", this.path("preview", "presence"), sample, "state");
  }

  tick(): Promise<ChangeAnswer> {
    return this.call<ChangeAnswer>("POST", this.path("preview", "tick"), {}, "state");
  }

  physicsReady(report: ReadyReport): Promise<ChangeAnswer> {
    return this.call<ChangeAnswer>("POST", this.path("preview", "physics-ready"), report, "state");
  }

  physicsUpdate(update: PhysicsUpdate): Promise<ChangeAnswer> {
    return this.call<ChangeAnswer>("POST", this.path("preview", "physics-update"), update, "state");
  }

  // The author's automation console: runs one event on a copy of the play.
  automation(draftRevision: unknown, event: unknown): Promise<ConsoleAnswer> {
    return this.call<ConsoleAnswer>(
      "POST",
      this.path("automation", "preview"),
      { draft_revision: draftRevision, event },
      "state",
    );
  }
}

// The trial play's one door to the local API: every preview route of the
// open draft, reached through the page's request command. Everything the
// host answers comes back as JSON; failures reject with the bridge's
// "code: message" text.

import { apiPath, desktop } from "../editor/api";
import type { SessionCommand } from "./commands";
import type { PhysicsUpdate, ReadyReport } from "./physics-reports";
import type { PresenceSample } from "./pose";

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

export type Request = <T>(method: string, path: string, body?: unknown) => Promise<T>;

export class PreviewClient {
  constructor(
    readonly worldId: string,
    readonly draftId: string,
    private readonly request: Request = desktop.request,
  ) {}

  private path(...rest: string[]): string {
    return apiPath("worlds", this.worldId, "drafts", this.draftId, ...rest);
  }

  // Opens (or reuses) the trial play of the draft at that revision.
  start(draftRevision: unknown): Promise<AuthorView> {
    return this.request<AuthorView>("POST", this.path("preview"), { draft_revision: draftRevision });
  }

  stop(): Promise<unknown> {
    return this.request("DELETE", this.path("preview"));
  }

  state(): Promise<AuthorView> {
    return this.request<AuthorView>("GET", this.path("preview", "state"));
  }

  command(command: SessionCommand): Promise<CommandAnswer> {
    return this.request<CommandAnswer>("POST", this.path("preview", "commands"), command);
  }

  presence(sample: PresenceSample): Promise<PresenceAnswer> {
    return this.request<PresenceAnswer>("POST", this.path("preview", "presence"), sample);
  }

  tick(): Promise<ChangeAnswer> {
    return this.request<ChangeAnswer>("POST", this.path("preview", "tick"), {});
  }

  physicsReady(report: ReadyReport): Promise<ChangeAnswer> {
    return this.request<ChangeAnswer>("POST", this.path("preview", "physics-ready"), report);
  }

  physicsUpdate(update: PhysicsUpdate): Promise<ChangeAnswer> {
    return this.request<ChangeAnswer>("POST", this.path("preview", "physics-update"), update);
  }

  // The author's automation console: runs one event on a copy of the play.
  automation(draftRevision: unknown, event: unknown): Promise<ConsoleAnswer> {
    return this.request<ConsoleAnswer>("POST", this.path("automation", "preview"), {
      draft_revision: draftRevision,
      event,
    });
  }
}

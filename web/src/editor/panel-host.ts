// What a side panel needs of the editor page: the one command queue (so a
// panel's commands run in turn with the editor's), the message bar, and the
// open project.

import type { ProjectOverview } from "./api";
import type { DiagnosticLevel, DiagnosticOperation } from "./diagnostics";
import type { DraftCommand } from "./edit-commands";

export interface AssetListing {
  id: string;
  name?: unknown;
  kind?: unknown;
  status?: unknown;
  revoked?: unknown;
}

export interface OpenDraft {
  worldId: string;
  draftId: string;
  draftRevision: unknown;
  document: unknown;
  sceneId: string | null;
  // The revision of each entity as read ("automation:<id>", …), for the
  // preconditions of a command.
  entityRevisions: unknown;
  // Counts the drafts the page has opened: it changes whenever another
  // project or draft is opened (even one with the same ids, as a ZIP of the
  // same world), and what a section kept of the draft before (an opened
  // entry, unsaved typing) is then dropped.
  opening: number;
}

// A project asset as the page last read it.
export type AssetSummary = AssetListing;

export interface PanelHost {
  // Runs work after every queued command; a failure it throws goes to the
  // message bar and the log (as the editor's). A panel that reports its own
  // operation's failure catches it and calls fail instead.
  run(work: () => Promise<void>): Promise<void>;
  say(text: string): void;
  fail(failure: unknown): void;
  project(): ProjectOverview | null;
  // The project's assets as the page last read them.
  assets(): readonly AssetListing[];
  // The open draft as the page last read it, and the scene it shows.
  draft(): OpenDraft | null;
  // Inside run: sends one command to the open draft, then reads the draft
  // and the assets again; with `sceneId` (a scene the command made), the
  // viewport then shows that scene. An upsert or delete of an automation,
  // script, handout, cut-in or character template is settled by its answer
  // instead, and only the sections are drawn again.
  applyToDraft(command: DraftCommand, sceneId?: string | null): Promise<void>;
  // Shows a scene of the open draft in the viewport.
  showScene(sceneId: string): void;
  // Inside run: reads the desktop's status again and shows its project
  // (after a pull or clone changed or opened it).
  reloadProject(): Promise<void>;
  // Reports an operation's outcome to the diagnostics log; `code` is a
  // failure's code (refusalOf), kept in the record.
  record(level: DiagnosticLevel, operation: DiagnosticOperation, text: string, code?: string): void;
}

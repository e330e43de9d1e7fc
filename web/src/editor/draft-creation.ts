// Where a new draft starts from, and the local API request that makes it:
// a copy of the open draft (what an author editing one expects), the world
// template, or a version. Each says what it made.

import { apiPath } from "./api";
import { TEXT } from "./texts";

export type DraftSource = { kind: "draft"; draftId: string; draftName: string } | { kind: "template" } | {
  kind: "version";
  versionId: string;
  versionName: string;
};

export const DRAFT_SOURCE_TEXT = {
  fromDraft: "開いている下書きから",
  fromTemplate: "ひな形から",
  sourceLabel: "もとにするもの",
  // What each kind of creation made, for the message bar.
  draftCopied: "開いている下書きを複製して、新しい下書きを作りました。",
  templateDraft: "ひな形から新しい下書きを作りました。",
  versionDraft: "バージョンから新しい下書きを作りました。",
  copySuffix: "のコピー",
} as const;

// The routes take names of 1 to 120 characters.
const MAX_NAME_CHARACTERS = 120;

function clip(name: string): string {
  const characters = [...name];
  return characters.length <= MAX_NAME_CHARACTERS ? name : characters.slice(0, MAX_NAME_CHARACTERS).join("");
}

// The name typed, or one that says where the draft came from.
export function newDraftName(source: DraftSource, typed: string): string {
  if (typed.trim() !== "") return typed;
  switch (source.kind) {
    case "draft":
      return clip(source.draftName + DRAFT_SOURCE_TEXT.copySuffix);
    case "template":
      return TEXT.defaultDraftName;
    case "version":
      return clip(source.versionName);
  }
}

export interface DraftRequest {
  path: string;
  body: Record<string, unknown>;
  done: string; // the message bar's text once it is made
}

export function draftCreationRequest(worldId: string, source: DraftSource, typed: string, operationId: string): DraftRequest {
  const name = newDraftName(source, typed);
  switch (source.kind) {
    case "draft":
      return {
        path: apiPath("worlds", worldId, "draft-copies"),
        body: { name, operation_id: operationId, source_draft_id: source.draftId },
        done: DRAFT_SOURCE_TEXT.draftCopied,
      };
    case "template":
      return { path: apiPath("worlds", worldId, "drafts"), body: { name, operation_id: operationId }, done: DRAFT_SOURCE_TEXT.templateDraft };
    case "version":
      return {
        path: apiPath("worlds", worldId, "drafts"),
        body: { name, version_id: source.versionId, operation_id: operationId },
        done: DRAFT_SOURCE_TEXT.versionDraft,
      };
  }
}

// Which scene the game master can send the play to, and the session command
// that takes it there: the session's own scene change ("scene.activate"),
// which moves the participants and runs the scene's entry as a scene
// changed from the session would. The trial play starts in the draft's
// first scene; the editor's shown scene is entered the same way, so the
// gimmicks of any scene can be tried without reordering the scenes.

import { sceneTitles } from "../editor/scene-edits";
import { isRecord } from "../scene/document";

export interface SceneChoice {
  id: string;
  title: string;
}

// The draft's scenes in their order, each by its title.
export function sceneChoices(document: unknown): SceneChoice[] {
  return sceneTitles(document).map(([id, title]) => ({ id, title }));
}

// Only a game master changes the scene; the author is one in the trial play.
export function mayChangeScene(view: unknown): boolean {
  if (!isRecord(view) || typeof view.participant_id !== "string" || !isRecord(view.participants)) return false;
  const me = view.participants[view.participant_id];
  return isRecord(me) && me.role === "gm";
}

export interface SceneEntry {
  type: "scene.activate";
  payload: { scene_id: string; move_participants?: true };
}

// The command that enters the scene, or null when the view is in it already
// or the draft has no such scene. With `moveParticipants` everyone is sent
// to the new scene's spawn point; without it the command leaves the field
// out, so the players keep their coordinates as the session's own default.
export function sceneEntry(
  view: unknown,
  document: unknown,
  sceneId: string | null | undefined,
  moveParticipants = false,
): SceneEntry | null {
  if (typeof sceneId !== "string" || !sceneChoices(document).some((s) => s.id === sceneId)) return null;
  if (isRecord(view) && view.active_scene_id === sceneId) return null;
  const payload: SceneEntry["payload"] = { scene_id: sceneId };
  if (moveParticipants) payload.move_participants = true;
  return { type: "scene.activate", payload };
}

export const SCENE_SHOWN_ALREADY = "いま表示しているシーンです。";

// Why the chooser's button cannot take the play to `sceneId`, or null when
// it can: the button is then disabled, with this reason beside it, rather
// than doing nothing when pressed.
export function sceneEntryRefusal(view: unknown, sceneId: string | null | undefined): string | null {
  if (isRecord(view) && typeof sceneId === "string" && view.active_scene_id === sceneId) return SCENE_SHOWN_ALREADY;
  return null;
}

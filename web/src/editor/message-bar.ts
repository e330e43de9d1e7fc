// What the message bar says after an author's action. Each action says
// what it did, never what an earlier one did; a refusal says why in the
// author's words (the message without its code) and stays until an action
// that goes through replaces it.

import { isRecord } from "../scene/document";
import { failureText } from "./api";
import type { DraftCommand } from "./edit-commands";
import { luaErrorOf } from "./lua-errors";

export interface BarMessage {
  kind: "info" | "error";
  text: string;
}

export const BAR_TEXT = {
  forgotten: "プロジェクトを一覧から外しました。",
  forgottenAndClosed: "プロジェクトを一覧から外し、閉じました。",
} as const;

// A script the world-script check refused reads as its section shows it
// (the kind and the line); the sandbox's English text stays in the section.
export function refusalMessage(failure: unknown): BarMessage {
  const lua = luaErrorOf(failure);
  return { kind: "error", text: lua ? lua.lead : failureText(failure) };
}

// The author's edits of objects and what the bar says once one went through.
export type EditAction =
  | "add" | "place" | "move" | "rename" | "duplicate" | "delete" | "reparent" | "set_scene" | "components" | "ground"
  | "model_lod" | "model_lod_cleared" | "gimmick" | "undo" | "redo";

export const EDIT_MESSAGES: Record<EditAction, string> = {
  add: "物体を追加しました。",
  place: "モデルを配置しました。",
  move: "位置・回転・拡大縮小を変更しました。",
  rename: "名前を変更しました。",
  duplicate: "物体を複製しました。",
  delete: "物体を削除しました。",
  reparent: "親を変更しました。",
  set_scene: "物体のシーンを変更しました。",
  components: "物体の設定を変更しました。",
  ground: "床に合わせました。",
  model_lod: "距離別モデルを設定しました。",
  model_lod_cleared: "距離別モデルを解除しました。",
  // A socket's accepted object, chosen in the inspector, is its gimmick's.
  gimmick: "ギミックを保存しました。",
  undo: "元に戻しました。",
  redo: "やり直しました。",
};

// The edit a command makes, read from the command when its sender does
// not say (the inspector's fields, a model's levels): by its first
// operation, as every batch of the page leads with what the author did.
const OPERATION_ACTIONS: Record<string, EditAction> = {
  "object.create": "add",
  "object.set_transform": "move",
  "object.rename": "rename",
  "object.duplicate": "duplicate",
  "object.delete": "delete",
  "object.reparent": "reparent",
  "object.set_scene": "set_scene",
  "object.set_component": "components",
  "document.set_model_lod": "model_lod",
  "automation.upsert": "gimmick",
};

export function editActionOf(command: DraftCommand): EditAction | null {
  if (command.type === "edit.undo") return "undo";
  if (command.type === "edit.redo") return "redo";
  const operations = command.payload.operations;
  const first: unknown = Array.isArray(operations) ? operations[0] : undefined;
  if (typeof first !== "object" || first === null) return null;
  const { type, levels } = first as { type?: unknown; levels?: unknown };
  if (typeof type !== "string" || !Object.hasOwn(OPERATION_ACTIONS, type)) return null;
  const action = OPERATION_ACTIONS[type];
  return action === "model_lod" && Array.isArray(levels) && levels.length === 0 ? "model_lod_cleared" : action;
}

// What the bar says after the command went through, null for a command it
// cannot name (the bar is then cleared: it never tells an earlier action).
export function editMessage(command: DraftCommand, action: EditAction | null = editActionOf(command)): BarMessage | null {
  return action === null ? null : { kind: "info", text: EDIT_MESSAGES[action] };
}

// What an undo or a redo took back or put again, as its answer names it:
// the kind of edit (the operation it amounts to) and the entities it
// changed. Every local editor (this window, another one, an AI agent
// through the MCP server) shares one undo order, so the step may be of an
// edit this window never showed: the bar says which.
const STEPPED_EDITS: Record<string, string> = {
  "object.create": "追加",
  "object.delete": "削除",
  "object.rename": "名前の変更",
  "object.set_transform": "位置・回転・拡大縮小の変更",
  "object.reparent": "親の変更",
  "object.set_scene": "シーンの変更",
  "object.set_component": "設定の変更",
  "collection.upsert": "変更",
  "collection.delete": "削除",
  "document.set_initial_scene": "最初のシーンの変更",
  "document.set_model_lod": "距離別モデルの変更",
  "edit.batch": "編集",
};

export function stepMessage(isRedo: boolean, answer: unknown): BarMessage {
  const result = isRecord(answer) ? answer.result : null;
  const entities = isRecord(result) && Array.isArray(result.entities) ? result.entities.filter(isRecord) : [];
  const first = entities[0];
  const label = first === undefined ? null : typeof first.name === "string" && first.name !== "" ? first.name : first.id;
  if (!isRecord(result) || typeof label !== "string") return { kind: "info", text: EDIT_MESSAGES[isRedo ? "redo" : "undo"] };
  const count = typeof result.entity_count === "number" && result.entity_count >= entities.length ? result.entity_count : entities.length;
  const edit = typeof result.edit === "string" && Object.hasOwn(STEPPED_EDITS, result.edit) ? STEPPED_EDITS[result.edit] : STEPPED_EDITS["edit.batch"];
  const what = count > 1 ? `『${label}』ほか${count - 1}件の${edit}` : `『${label}』の${edit}`;
  return { kind: "info", text: `${what}を${isRedo ? "やり直しました" : "元に戻しました"}。` };
}

// After a folder left the recent list: the project open before is closed
// when it was that folder.
export function forgetMessage(forgotten: string, openBefore: string | null, openAfter: string | null): BarMessage {
  const closed = openBefore === forgotten && openAfter === null;
  return { kind: "info", text: closed ? BAR_TEXT.forgottenAndClosed : BAR_TEXT.forgotten };
}

// The author types into a field again after a refusal: the field shows the
// stored value, so the refusal no longer describes what is on screen (and
// typing that value back sends nothing that could clear it). What an action
// said it did stays.
export function whileTyping(current: BarMessage | null): BarMessage | null {
  return current?.kind === "error" ? null : current;
}

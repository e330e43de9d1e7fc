// A cut-in's common members as the section's fields: its image, the sound
// played with it and its volume, its text lines, and how long and how it
// shows (duration, fades, opacity, size, repeat). Its title is a rename of
// document-entries.ts. A change gives the whole cut-in again (an upsert
// replaces the entry); every other member is kept as it is. The ranges are
// the document rules' to refuse, so the author reads their own message;
// the volume, which those rules leave alone and the play holds within 0
// to 1, is refused here.

import { NOT_A_NUMBER } from "./character-template-fields";
import { SCENE_AUDIO_TEXT } from "./audio-channels";

export type CutinFieldKind = "text" | "image" | "audio" | "number" | "flag";

export interface CutinField {
  key: string;
  label: string;
  kind: CutinFieldKind;
  // The bounds a number is refused outside of, with the refusal.
  range?: { min: number; max: number; refusal: string };
  // The member without which this one means nothing: the field is offered
  // only beside it, and goes with it.
  needs?: string;
}

export const CUTIN_FIELDS: readonly CutinField[] = [
  { key: "image_asset_id", label: "画像", kind: "image" },
  { key: "audio_asset_id", label: "音声", kind: "audio" },
  { key: "volume", label: "音量（0〜1）", kind: "number", range: { min: 0, max: 1, refusal: SCENE_AUDIO_TEXT.badVolume }, needs: "audio_asset_id" },
  { key: "text", label: "テキスト", kind: "text" },
  { key: "subtitle", label: "サブタイトル", kind: "text" },
  { key: "duration_ms", label: "表示時間（ミリ秒）", kind: "number" },
  { key: "fade_in_ms", label: "フェードイン（ミリ秒）", kind: "number" },
  { key: "fade_out_ms", label: "フェードアウト（ミリ秒）", kind: "number" },
  { key: "opacity", label: "濃さ（0〜1）", kind: "number" },
  { key: "scale", label: "大きさ（倍率）", kind: "number" },
  { key: "loop", label: "繰り返す", kind: "flag" },
];

// A field's text as the editor shows it.
export function cutinFieldText(cutin: Record<string, unknown>, key: string): string {
  const value = cutin[key];
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

export function cutinFlag(cutin: Record<string, unknown>, key: string): boolean {
  return cutin[key] === true;
}

// Whether a field is offered now: one that needs another member waits for it.
export function cutinFieldOffered(cutin: Record<string, unknown>, key: string): boolean {
  const needs = CUTIN_FIELDS.find((f) => f.key === key)?.needs;
  return needs === undefined || (typeof cutin[needs] === "string" && cutin[needs] !== "");
}

// The cut-in with one field set from its text (an emptied field leaves
// the member out, and those that need it), or the refusal of a number
// field that holds no number or one out of its range.
export function withCutinField(
  cutin: Record<string, unknown>,
  key: string,
  text: string,
): { cutin: Record<string, unknown> } | { error: string } {
  const field = CUTIN_FIELDS.find((f) => f.key === key);
  if (!field || field.kind === "flag") return { cutin };
  const next = { ...cutin };
  const trimmed = text.trim();
  if (field.kind === "number") {
    if (trimmed === "") delete next[key];
    else {
      const value = Number(trimmed);
      if (!Number.isFinite(value)) return { error: NOT_A_NUMBER };
      if (field.range && (value < field.range.min || value > field.range.max)) return { error: field.range.refusal };
      next[key] = value;
    }
  } else if (text === "") {
    delete next[key];
    for (const other of CUTIN_FIELDS) if (other.needs === key) delete next[other.key];
  } else next[key] = text;
  return { cutin: next };
}

// A cut-in that does not repeat leaves the member out rather than store false.
export function withCutinFlag(cutin: Record<string, unknown>, key: string, on: boolean): Record<string, unknown> {
  const next = { ...cutin };
  if (on) next[key] = true;
  else delete next[key];
  return next;
}

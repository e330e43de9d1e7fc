// The asset kind and MIME type an upload declares, from the file's name.

import { refusalNeedsModelHint, withModelHint } from "./asset-states";
import { TEXT } from "./texts";

export interface UploadKind {
  kind: string;
  mime_type: string;
}

const BY_EXTENSION: Record<string, UploadKind> = {
  glb: { kind: "model", mime_type: "model/gltf-binary" },
  gltf: { kind: "model", mime_type: "model/gltf+json" },
  vrm: { kind: "avatar_model", mime_type: "application/vrm" },
  vrma: { kind: "avatar_motion", mime_type: "application/vrma" },
  png: { kind: "image", mime_type: "image/png" },
  jpg: { kind: "image", mime_type: "image/jpeg" },
  jpeg: { kind: "image", mime_type: "image/jpeg" },
  webp: { kind: "image", mime_type: "image/webp" },
  ogg: { kind: "audio", mime_type: "audio/ogg" },
  mp3: { kind: "audio", mime_type: "audio/mpeg" },
  wav: { kind: "audio", mime_type: "audio/wav" },
  cveffect: { kind: "effect", mime_type: "application/vnd.corvalen.effect+zip" },
};

export const UNKNOWN_FILE_TYPE_MESSAGE = "この種類のファイルは素材にできません。";

export function uploadKindOf(fileName: string): UploadKind | null {
  const dot = fileName.lastIndexOf(".");
  if (dot <= 0 || dot === fileName.length - 1) return null;
  return BY_EXTENSION[fileName.slice(dot + 1).toLowerCase()] ?? null;
}

// The asset's name: the file name without its extension (the whole name
// when that would leave nothing).
export function assetNameOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  return base.length > 0 ? base : fileName;
}

// The shell refuses larger upload bodies; the page says so before reading.
export const MAX_UPLOAD_BYTES = 100_663_296;

// The body of an upload intent: what the asset will be called and hold.
export interface UploadIntent extends UploadKind {
  name: string;
  size: number;
}

// What an upload of the file declares, and whether it is a model (whose
// refusal says which forms a model may take); or the refusal it meets
// before a byte is read.
export function uploadIntentOf(fileName: string, size: number): { intent: UploadIntent; isModel: boolean } | { refusal: string } {
  const kind = uploadKindOf(fileName);
  if (!kind) return { refusal: refusalNeedsModelHint(fileName, null) ? withModelHint(UNKNOWN_FILE_TYPE_MESSAGE) : UNKNOWN_FILE_TYPE_MESSAGE };
  if (size > MAX_UPLOAD_BYTES) return { refusal: TEXT.tooLarge };
  return { intent: { name: assetNameOf(fileName), ...kind, size }, isModel: refusalNeedsModelHint(fileName, kind.kind) };
}

// The shell's save dialog proposes at most this many bytes of file name.
export const MAX_SAVE_NAME_BYTES = 240;

// A file name for saving `name` as JSON that the save command accepts:
// no NUL, slash or backslash, at most 240 UTF-8 bytes, ending in ".json".
export function jsonFileNameFor(name: string): string {
  const cleaned = name.replace(/[\u0000/\\]/g, "_").trim();
  const budget = MAX_SAVE_NAME_BYTES - ".json".length;
  let base = "";
  let bytes = 0;
  for (const ch of cleaned) {
    const size = new TextEncoder().encode(ch).length;
    if (bytes + size > budget) break;
    base += ch;
    bytes += size;
  }
  return (base === "" ? "object" : base) + ".json";
}

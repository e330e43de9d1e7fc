// Which of the session's audio entries the page plays, and from where: an
// entry plays while it names a sound asset, is not stopped (`playing`
// false) and is not frozen by a paused clock (`started_at` null). A scene's
// entered sound has no `playing` member: it plays from its start.

import { isValidAssetId } from "../scene/asset-address";
import { isRecord } from "../scene/document";

export interface CuePlan {
  assetId: string;
  loop: boolean;
  volume: number;
  // The play position reached, in milliseconds.
  offsetMs: number;
}

function whole(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) ? value : null;
}

export function cuePlan(cue: unknown, now: number): CuePlan | null {
  if (!isRecord(cue) || !isValidAssetId(cue.asset_id) || cue.playing === false) return null;
  const started = whole(cue.started_at);
  if (started === null) return null;
  const volume = typeof cue.volume === "number" && Number.isFinite(cue.volume) ? Math.min(1, Math.max(0, cue.volume)) : 1;
  const offsetMs = Math.max(0, (whole(cue.offset_ms) ?? 0) + Math.max(0, now - started));
  return { assetId: cue.asset_id as string, loop: cue.loop === true, volume, offsetMs };
}

// The channels the page plays now, in key order.
export function playedChannels(audio: unknown, now: number): string[] {
  if (!isRecord(audio)) return [];
  return Object.keys(audio).sort().filter((channel) => cuePlan(audio[channel], now) !== null);
}

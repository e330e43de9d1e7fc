// The session's four audio channels, by the names the author reads, and
// the sound a scene starts on each when it is entered: the scene preset's
// `audio` holds one template entry per channel (the sound asset, whether
// it repeats, its volume), which the session copies into the scene's live
// audio at the scene's first entry.

import { isRecord, textOr } from "../scene/document";

export interface AudioChannel {
  id: string;
  label: string;
  // Whether a sound on the channel repeats unless told otherwise.
  loops: boolean;
}

// In the order the scene section lists them.
export const AUDIO_CHANNELS: readonly AudioChannel[] = [
  { id: "environment", label: "環境音", loops: true },
  { id: "bgm1", label: "BGM 1", loops: true },
  { id: "bgm2", label: "BGM 2", loops: true },
  { id: "se", label: "効果音", loops: false },
];

export const SCENE_AUDIO_TEXT = {
  heading: "シーンの音",
  sound: "音声素材",
  noSound: "なし",
  loop: "繰り返す",
  volume: "音量（0〜1）",
  noAudioAssets: "音声素材がありません。素材パネルから音声を取り込むと選べます。",
  badVolume: "音量は0から1の数で入力してください。",
  changed: "シーンの音を変更しました。",
} as const;

export function channelLabel(id: unknown): string {
  return AUDIO_CHANNELS.find((c) => c.id === id)?.label ?? (typeof id === "string" ? id : "");
}

export interface AudioAssetChoice {
  id: string;
  name: string;
}

// The project's audio assets ready to play, by name.
export function audioChoices(assets: readonly { id: string; name?: unknown; kind?: unknown; status?: unknown; revoked?: unknown }[]): AudioAssetChoice[] {
  return assets
    .filter((a) => (a.status === undefined || a.status === "ready") && a.revoked !== true && a.kind === "audio")
    .map((a) => ({ id: a.id, name: textOr(a.name, a.id) }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// The preset's templates, channel → entry (entries that are no object are
// left out: they name no sound).
export function sceneAudioOf(preset: unknown): Record<string, Record<string, unknown>> {
  const audio = isRecord(preset) && isRecord(preset.audio) ? preset.audio : {};
  return Object.fromEntries(Object.entries(audio).filter((e): e is [string, Record<string, unknown>] => isRecord(e[1])));
}

export interface ChannelRow {
  channel: AudioChannel;
  // The sound's asset id, "" for none.
  assetId: string;
  loop: boolean;
  volume: string;
}

// What each channel's fields show: a channel with no template plays
// nothing; a template without `loop` repeats as its channel does, one
// without `volume` plays at full volume.
export function channelRows(audio: Readonly<Record<string, unknown>>): ChannelRow[] {
  return AUDIO_CHANNELS.map((channel) => {
    const entry = isRecord(audio[channel.id]) ? (audio[channel.id] as Record<string, unknown>) : {};
    const volume = entry.volume;
    return {
      channel,
      assetId: typeof entry.asset_id === "string" ? entry.asset_id : "",
      loop: typeof entry.loop === "boolean" ? entry.loop : channel.loops,
      volume: typeof volume === "number" && Number.isFinite(volume) ? String(volume) : "1",
    };
  });
}

export type ChannelChange = { assetId: string } | { loop: boolean } | { volume: string };

// The templates with one channel changed, or the reason it cannot be.
// Choosing no sound removes the channel's template; a new sound keeps the
// loop and volume shown.
export function withChannel(
  audio: Readonly<Record<string, unknown>>,
  channelId: string,
  change: ChannelChange,
): { audio: Record<string, unknown> } | { refusal: string } {
  const row = channelRows(audio).find((r) => r.channel.id === channelId);
  if (!row) return { audio: { ...audio } };
  const next: Record<string, unknown> = { ...audio };
  const entry: Record<string, unknown> = isRecord(audio[channelId]) ? { ...(audio[channelId] as Record<string, unknown>) } : {};
  if ("assetId" in change) {
    if (change.assetId === "") {
      delete next[channelId];
      return { audio: next };
    }
    entry.asset_id = change.assetId;
    entry.loop = row.loop;
    entry.volume = Number(row.volume);
  } else if ("loop" in change) {
    entry.loop = change.loop;
  } else {
    const text = change.volume.trim();
    const volume = Number(text);
    if (text === "" || !Number.isFinite(volume) || volume < 0 || volume > 1) return { refusal: SCENE_AUDIO_TEXT.badVolume };
    entry.volume = volume;
  }
  // Loop and volume mean nothing without a sound.
  if (typeof entry.asset_id !== "string") return { audio: next };
  next[channelId] = entry;
  return { audio: next };
}

// What a presentation on screen shows: a cut-in's title, text, subtitle
// and image (the record's `content` is the cut-in as the author made it),
// or the lines a gimmick gave it directly, at the size its `scale` says;
// how strongly it shows at a moment, with its fades, until its time is up;
// and the sound played with it (`audio_asset_id` at its `volume`, repeated
// while it shows when it says `loop`). The record's id is the session's
// handle for hiding it again and is never shown. No DOM here: the stage
// draws the cards and plays their sounds.

import { isValidAssetId } from "../scene/asset-address";
import { isRecord } from "../scene/document";
import { effectFrame } from "./playbacks";

type Entry = Record<string, unknown>;

export interface PresentationCard {
  id: string;
  title: string | null;
  text: string | null;
  subtitle: string | null;
  body: string | null;
  imageAssetId: string | null;
  // The strength it shows at when no fade holds it back, 0 to 1.
  opacity: number;
  // How large it is drawn, 1 as laid out.
  scale: number;
  // The sound played with it, or null.
  sound: PresentationSound | null;
  // The record its clock and fades are read from.
  record: Entry;
}

function shown(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

// A line of the card: the show's own member (a gimmick may give a cut-in
// another text), else the cut-in's.
function member(record: Entry, content: Entry, key: string): unknown {
  return shown(record[key]) !== null ? record[key] : content[key];
}

export interface PresentationSound {
  assetId: string;
  volume: number;
  loop: boolean;
}

// The range a presentation's scale is checked to; anything else draws it
// as laid out.
const SCALE_RANGE = [0.001, 1000] as const;

function scaleOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value >= SCALE_RANGE[0] && value <= SCALE_RANGE[1] ? value : fallback;
}

// A display member of the show, else the cut-in's.
function display(record: Entry, content: Entry, key: string): unknown {
  return record[key] !== undefined && record[key] !== null ? record[key] : content[key];
}

function unitOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : fallback;
}

// The card of one presentation record, or null when it has nothing to show.
export function presentationCard(id: string, record: Entry): PresentationCard | null {
  const content = isRecord(record.content) ? record.content : {};
  const image = member(record, content, "image_asset_id");
  const audio = member(record, content, "audio_asset_id");
  const card: PresentationCard = {
    id,
    title: shown(member(record, content, "title")),
    text: shown(member(record, content, "text")) ?? shown(member(record, content, "caption")),
    subtitle: shown(member(record, content, "subtitle")),
    body: shown(member(record, content, "body")),
    imageAssetId: isValidAssetId(image) ? image : null,
    opacity: unitOr(record.opacity, unitOr(content.opacity, 1)),
    scale: scaleOr(record.scale, scaleOr(content.scale, 1)),
    sound: isValidAssetId(audio)
      ? { assetId: audio, volume: unitOr(display(record, content, "volume"), 1), loop: display(record, content, "loop") === true }
      : null,
    record,
  };
  const empty = card.title === null && card.text === null && card.subtitle === null && card.body === null &&
    card.imageAssetId === null && card.sound === null;
  return empty ? null : card;
}

// The cards of the view: its presentations, then the world's cut-ins that
// the view marks as showing, each by its key.
export function presentationCards(view: unknown): PresentationCard[] {
  const cards: PresentationCard[] = [];
  const of = (value: unknown, showing: (e: Entry) => boolean) => {
    if (!isRecord(value)) return;
    for (const [id, entry] of Object.entries(value)) {
      if (!isRecord(entry) || !showing(entry)) continue;
      const card = presentationCard(id, entry);
      if (card) cards.push(card);
    }
  };
  of(isRecord(view) ? view.presentations : undefined, (e) => e.completed !== true);
  of(isRecord(view) ? view.cutins : undefined, (e) => e.active === true || e.visible === true);
  return cards;
}

// How strongly a card shows at `nowMs`: faded in over its fade-in, out
// over its fade-out before its time ends or after it was hidden; 0 once
// its time is up (the session removes it soon after).
export function presentationAlpha(card: PresentationCard, nowMs: number): number {
  return effectFrame(card.record, card.opacity, nowMs).alpha;
}

// The sounds of the cards as audio cues (audio-cues.ts), by card: each
// plays from the moment its show started, so a view drawn again neither
// restarts it nor plays it twice; a new show of the same id (a new
// `event_id`) plays it afresh.
export function presentationCues(cards: readonly PresentationCard[]): Record<string, Entry> {
  const cues: Record<string, Entry> = {};
  for (const card of cards) {
    if (card.sound === null) continue;
    cues[card.id] = {
      asset_id: card.sound.assetId,
      volume: card.sound.volume,
      loop: card.sound.loop,
      started_at: card.record.started_at,
      event_id: card.record.event_id ?? null,
    };
  }
  return cues;
}

// What the session puts on the author's screen besides the world: the
// presentations and cut-ins shown over the view (a cut-in's title, text,
// subtitle and image at its scale, faded in and out each frame, and the
// sound played with it), the effects and animations running in the scene
// (named in a strip, by their names only), and the audio cues, played with
// Web Audio from the project's assets.

import { el, replaceChildren } from "../editor/dom";
import { projectAssetAddress } from "../scene/asset-address";
import { cuePlan, playedChannels } from "./audio-cues";
import { isRecord } from "../scene/document";
import type { AuthorView } from "./client";
import { playbackNames } from "./playbacks";
import { presentationAlpha, presentationCards, presentationCues, type PresentationCard } from "./presentation-cards";

function entries(value: unknown): [string, Record<string, unknown>][] {
  return isRecord(value) ? Object.entries(value).filter((e): e is [string, Record<string, unknown>] => isRecord(e[1])) : [];
}

function cardElement(card: PresentationCard): HTMLElement {
  const image = card.imageAssetId !== null
    ? el("img", { class: "play-presentation-image", attrs: { src: projectAssetAddress(card.imageAssetId), alt: card.title ?? card.text ?? "" } })
    : null;
  const line = (cls: string, text: string | null) => (text === null ? null : el("p", { class: cls, text }));
  const element = el(
    "div",
    { class: "play-presentation" },
    line("play-presentation-title", card.title),
    image,
    line("play-presentation-text", card.text),
    line("play-presentation-subtitle", card.subtitle),
    line("play-presentation-body", card.body),
  );
  if (card.scale !== 1) element.style.transform = `scale(${card.scale})`;
  return element;
}

// A card with nothing to draw (a sound alone) is heard, not shown.
function drawn(card: PresentationCard): boolean {
  return card.title !== null || card.text !== null || card.subtitle !== null || card.body !== null || card.imageAssetId !== null;
}

interface ShownCard {
  element: HTMLElement;
  card: PresentationCard;
}

export class Stage {
  readonly element = el("div", { class: "play-stage", attrs: { id: "play-stage", "aria-live": "polite" } });
  private readonly strip = el("div", { class: "play-effects", attrs: { id: "play-effects" } });
  private readonly audio = new AudioCues();
  private readonly presentationAudio = new AudioCues();
  private cards: ShownCard[] = [];

  // The project's asset names by id, for the effects the strip names.
  constructor(private readonly assetNames: ReadonlyMap<string, string> = new Map()) {
    this.element.append(this.strip);
  }

  render(view: AuthorView, changed: ReadonlySet<string>): void {
    if (changed.has("presentations") || changed.has("cutins")) {
      const cards = presentationCards(view);
      this.cards = cards.filter(drawn).map((card) => ({ element: cardElement(card), card }));
      replaceChildren(this.element, this.strip, ...this.cards.map((c) => c.element));
      this.frame(Date.now());
      const cues = presentationCues(cards);
      this.presentationAudio.sync(cues);
      // The sounds the presentations play, for whoever reads the page.
      this.element.dataset.presentationAudio = Object.values(cues).filter((cue) => cuePlan(cue, Date.now()) !== null)
        .map((cue) => String(cue.asset_id)).join(" ");
    }
    if (changed.has("effects") || changed.has("animations")) {
      replaceChildren(this.strip, ...playbackNames(view, this.assetNames).map((name) => el("span", { text: name })));
    }
    if (changed.has("audio")) {
      this.audio.sync(view.audio);
      // Which channels play, for whoever reads the page (a test, a reader).
      this.element.dataset.audio = playedChannels(view.audio, Date.now()).join(" ");
    }
  }

  // The cards' fades at `nowMs` (the session's clock); a card whose time
  // is up is hidden until the session's next view drops it.
  frame(nowMs: number): void {
    for (const card of this.cards) {
      const alpha = presentationAlpha(card.card, nowMs);
      card.element.style.opacity = String(alpha);
      card.element.hidden = alpha <= 0;
    }
  }

  dispose(): void {
    this.audio.dispose();
    this.presentationAudio.dispose();
  }
}

interface Playing {
  key: string;
  source: AudioBufferSourceNode | null;
  gain: GainNode;
  stopped: boolean;
}

// The cues the view lists are the cues that play: a new entry starts, a
// changed one restarts, a removed one stops.
class AudioCues {
  private context: AudioContext | null = null;
  private readonly playing = new Map<string, Playing>();
  private readonly buffers = new Map<string, Promise<AudioBuffer>>();

  sync(audio: unknown): void {
    const wanted = new Map(entries(audio).map(([id, cue]) => [id, cue]));
    for (const [id, p] of this.playing) {
      const cue = wanted.get(id);
      if (!cue || JSON.stringify(cue) !== p.key) this.stop(id);
    }
    for (const [id, cue] of wanted) if (!this.playing.has(id)) this.start(id, cue);
  }

  private start(id: string, cue: Record<string, unknown>): void {
    const plan = cuePlan(cue, Date.now());
    if (!plan || typeof AudioContext === "undefined") return;
    const assetId = plan.assetId;
    this.context ??= new AudioContext();
    const context = this.context;
    const gain = context.createGain();
    gain.gain.value = plan.volume;
    gain.connect(context.destination);
    const entry: Playing = { key: JSON.stringify(cue), source: null, gain, stopped: false };
    this.playing.set(id, entry);
    void this.buffer(assetId).then(
      (buffer) => {
        if (entry.stopped) return;
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.loop = plan.loop;
        source.connect(gain);
        // From the position the session has reached (a scene entered
        // earlier, a view drawn again).
        const offset = plan.offsetMs / 1000;
        source.start(0, plan.loop && buffer.duration > 0 ? offset % buffer.duration : offset);
        entry.source = source;
      },
      () => this.playing.delete(id),
    );
  }

  private buffer(assetId: string): Promise<AudioBuffer> {
    let b = this.buffers.get(assetId);
    if (!b) {
      const context = this.context!;
      b = fetch(projectAssetAddress(assetId))
        .then((r) => r.arrayBuffer())
        .then((bytes) => context.decodeAudioData(bytes));
      this.buffers.set(assetId, b);
      b.catch(() => this.buffers.delete(assetId));
    }
    return b;
  }

  private stop(id: string): void {
    const p = this.playing.get(id);
    if (!p) return;
    p.stopped = true;
    try {
      p.source?.stop();
    } catch {
      // Already ended.
    }
    p.gain.disconnect();
    this.playing.delete(id);
  }

  dispose(): void {
    for (const id of [...this.playing.keys()]) this.stop(id);
    void this.context?.close();
    this.context = null;
  }
}


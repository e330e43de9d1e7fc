import { test } from "node:test";
import assert from "node:assert/strict";
import { presentationAlpha, presentationCard, presentationCards, presentationCues } from "../src/play/presentation-cards";
import { cuePlan } from "../src/play/audio-cues";

const T0 = 1_700_000_000_000;

// The record a gimmick's cut-in makes: the cut-in as the author made it
// under `content`, the session's id and clock beside it.
const cutinShow = (extra: Record<string, unknown> = {}) => ({
  id: "presentation.1",
  event_id: "event_0123456789abcdef0123456789abcdef",
  cutin_id: "cutin_lever",
  content: { id: "cutin_lever", title: "レバーが動いた！⚙️", text: "どこかで歯車が回る音がする", subtitle: "地下室", image_asset_id: "asset_gear" },
  started_at: T0,
  elapsed_ms: 0,
  duration_ms: 3000,
  ...extra,
});

// The play drew a cut-in as a box reading its presentation id.
test("regression: a cut-in shows its title, text, subtitle and image, never the presentation's id", () => {
  const card = presentationCard("presentation.1", cutinShow());
  assert.ok(card !== null);
  const { record: _record, ...shown } = card!;
  assert.deepEqual(shown, {
    id: "presentation.1",
    title: "レバーが動いた！⚙️",
    text: "どこかで歯車が回る音がする",
    subtitle: "地下室",
    body: null,
    imageAssetId: "asset_gear",
    opacity: 1,
    scale: 1,
    sound: null,
  });
  const words = [shown.title, shown.text, shown.subtitle, shown.body].join(" ");
  assert.ok(!words.includes("presentation") && !words.includes("cutin_") && !words.includes("event_"), words);
});

test("a show's own lines win over the cut-in's; a show without a cut-in shows its own", () => {
  const cases: [string, Record<string, unknown>, Partial<Record<"title" | "text" | "subtitle", string | null>>][] = [
    ["the show's text", cutinShow({ text: "別の文" }), { title: "レバーが動いた！⚙️", text: "別の文" }],
    ["an empty text of the show", cutinShow({ text: "" }), { text: "どこかで歯車が回る音がする" }],
    ["no cut-in", { id: "presentation.2", text: "扉が開いた", content: { text: "扉が開いた" } }, { title: null, text: "扉が開いた", subtitle: null }],
  ];
  for (const [name, record, expected] of cases) {
    const card = presentationCard("p", record)!;
    assert.ok(card !== null, name);
    for (const [key, value] of Object.entries(expected)) assert.equal(card[key as keyof typeof card], value, `${name}: ${key}`);
  }
});

test("a presentation with nothing to show is no card, and a bad image id is left out", () => {
  assert.equal(presentationCard("presentation.3", { id: "presentation.3", duration_ms: 3000, content: {} }), null);
  assert.equal(presentationCard("p", { content: { text: "  " } }), null);
  assert.equal(presentationCard("p", { content: { text: "a", image_asset_id: "bad\u0000id" } })?.imageAssetId, null);
  // The world's cut-ins show only while the view marks them showing.
  const view = {
    presentations: { "presentation.1": cutinShow(), gone: { content: { text: "x" }, completed: true } },
    cutins: { cutin_lever: { title: "待機中" }, cutin_now: { title: "今", active: true } },
  };
  assert.deepEqual(presentationCards(view).map((c) => [c.id, c.title]), [["presentation.1", "レバーが動いた！⚙️"], ["cutin_now", "今"]]);
  assert.deepEqual(presentationCards({}), []);
});

test("a card fades in and out with the cut-in's fades and is gone when its time is up", () => {
  // Fades from the cut-in, as the session copies them onto the record.
  const record = cutinShow({ fade_in_ms: 500, fade_out_ms: 1000, opacity: 0.8 });
  const card = presentationCard("presentation.1", record)!;
  assert.equal(card.opacity, 0.8);
  const at = (ms: number) => Math.round(presentationAlpha(card, T0 + ms) * 1000) / 1000;
  assert.deepEqual([0, 250, 500, 1500, 2000, 2500, 3000, 4000].map(at), [0, 0.4, 0.8, 0.8, 0.8, 0.4, 0, 0]);
  // Hidden with a fade: it fades over the fade-out from the moment it was hidden.
  const hiding = presentationCard("p", cutinShow({ fade_out_ms: 1000, stopping: true, stop_elapsed_ms: 1000 }))!;
  assert.deepEqual([1000, 1500, 2000].map((ms) => Math.round(presentationAlpha(hiding, T0 + ms) * 100) / 100), [1, 0.5, 0]);
  // Persistent without a duration: it stays.
  const staying = presentationCard("p", cutinShow({ duration_ms: undefined, persistent: true }))!;
  assert.equal(presentationAlpha(staying, T0 + 86_400_000), 1);
});

// The play drew a cut-in's lines but played none of its sound, and drew it
// at one size whatever its scale.
test("regression: a cut-in's sound plays with it at its volume, repeated when it loops, and it is drawn at its scale", () => {
  const withSound = (content: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    cutinShow({ content: { ...cutinShow().content, ...content }, ...extra });
  const cases: [string, Record<string, unknown>, unknown, number][] = [
    ["the cut-in's sound", withSound({ audio_asset_id: "asset_bell", volume: 0.4 }), { assetId: "asset_bell", volume: 0.4, loop: false }, 1],
    ["repeated, and drawn larger", withSound({ audio_asset_id: "asset_bell", loop: true, scale: 1.5 }), { assetId: "asset_bell", volume: 1, loop: true }, 1.5],
    // The show's own members win over the cut-in's.
    ["the show's own", withSound({ audio_asset_id: "asset_bell", volume: 0.4, scale: 2 }, { audio_asset_id: "asset_gong", volume: 0.9, scale: 0.5 }),
      { assetId: "asset_gong", volume: 0.9, loop: false }, 0.5],
    // Out of range: clamped volume, the laid-out size.
    ["out of range", withSound({ audio_asset_id: "asset_bell", volume: 3, scale: 5000 }), { assetId: "asset_bell", volume: 1, loop: false }, 1],
    ["no sound", cutinShow(), null, 1],
    ["a bad sound id", withSound({ audio_asset_id: "bad\u0000id" }), null, 1],
  ];
  for (const [name, record, sound, scale] of cases) {
    const card = presentationCard("presentation.1", record)!;
    assert.deepEqual(card.sound, sound, name);
    assert.equal(card.scale, scale, name);
  }
  // A sound alone is still a presentation: it is heard.
  assert.deepEqual(presentationCard("p", { content: { audio_asset_id: "asset_bell" }, started_at: T0 })?.sound, { assetId: "asset_bell", volume: 1, loop: false });
});

test("each card's sound is one cue that plays from the moment its show started", () => {
  const cards = presentationCards({
    presentations: {
      "presentation.1": cutinShow({ content: { title: "鐘", audio_asset_id: "asset_bell", volume: 0.5, loop: true } }),
      "presentation.2": cutinShow(),
    },
  });
  const cues = presentationCues(cards);
  assert.deepEqual(cues, {
    "presentation.1": { asset_id: "asset_bell", volume: 0.5, loop: true, started_at: T0, event_id: "event_0123456789abcdef0123456789abcdef" },
  });
  assert.deepEqual(cuePlan(cues["presentation.1"], T0 + 250), { assetId: "asset_bell", loop: true, volume: 0.5, offsetMs: 250 });
  // A new show under the same id is a new cue, so its sound plays again.
  const again = presentationCues(presentationCards({
    presentations: { "presentation.1": cutinShow({ event_id: "event_ffff", content: { title: "鐘", audio_asset_id: "asset_bell" } }) },
  }));
  assert.notDeepEqual(again["presentation.1"], cues["presentation.1"]);
});

import { test } from "node:test";
import assert from "node:assert/strict";
import { presentationAlpha, presentationCard, presentationCards } from "../src/play/presentation-cards";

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

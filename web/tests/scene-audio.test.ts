import { test } from "node:test";
import assert from "node:assert/strict";
import { AUDIO_CHANNELS, audioChoices, channelRows, SCENE_AUDIO_TEXT, sceneAudioOf, withChannel } from "../src/editor/audio-channels";
import { setSceneAudio } from "../src/editor/scene-edits";
import { cuePlan, playedChannels } from "../src/play/audio-cues";

test("the four channels are offered by their names, and only the bgm and environment repeat unless told", () => {
  assert.deepEqual(AUDIO_CHANNELS.map((c) => [c.id, c.label, c.loops]), [
    ["environment", "環境音", true],
    ["bgm1", "BGM 1", true],
    ["bgm2", "BGM 2", true],
    ["se", "効果音", false],
  ]);
  const rows = channelRows(sceneAudioOf({ audio: { bgm1: { asset_id: "asset_song", volume: 0.4 }, se: { asset_id: "asset_bell", loop: true }, bgm2: "odd" } }));
  assert.deepEqual(rows.map((r) => [r.channel.id, r.assetId, r.loop, r.volume]), [
    ["environment", "", true, "1"],
    ["bgm1", "asset_song", true, "0.4"],
    ["bgm2", "", true, "1"],
    ["se", "asset_bell", true, "1"],
  ]);
});

test("a channel's sound, loop and volume change its template alone", () => {
  const audio = { bgm1: { asset_id: "asset_song", loop: true, volume: 0.5 } };
  const cases: [string, Parameters<typeof withChannel>[1], Parameters<typeof withChannel>[2], unknown][] = [
    // A new sound takes the loop and volume shown.
    ["sound", "environment", { assetId: "asset_rain" }, { audio: { ...audio, environment: { asset_id: "asset_rain", loop: true, volume: 1 } } }],
    ["se sound", "se", { assetId: "asset_bell" }, { audio: { ...audio, se: { asset_id: "asset_bell", loop: false, volume: 1 } } }],
    ["none", "bgm1", { assetId: "" }, { audio: {} }],
    ["loop", "bgm1", { loop: false }, { audio: { bgm1: { asset_id: "asset_song", loop: false, volume: 0.5 } } }],
    ["volume 0", "bgm1", { volume: "0" }, { audio: { bgm1: { asset_id: "asset_song", loop: true, volume: 0 } } }],
    ["volume 1", "bgm1", { volume: " 1 " }, { audio: { bgm1: { asset_id: "asset_song", loop: true, volume: 1 } } }],
    ["volume over", "bgm1", { volume: "1.01" }, { refusal: SCENE_AUDIO_TEXT.badVolume }],
    ["volume under", "bgm1", { volume: "-0.1" }, { refusal: SCENE_AUDIO_TEXT.badVolume }],
    ["volume blank", "bgm1", { volume: "" }, { refusal: SCENE_AUDIO_TEXT.badVolume }],
    // Without a sound a loop or volume stores nothing.
    ["loop of nothing", "bgm2", { loop: true }, { audio }],
  ];
  for (const [name, channel, change, expected] of cases) assert.deepEqual(withChannel(audio, channel, change), expected, name);
});

test("the scene is stored whole with its audio, and an empty audio leaves the member out", () => {
  const preset = { id: "scene.hall", title: "書斎", environment: { background: "#102030" } };
  const draft = { document: { scene_presets: { "scene.hall": preset } }, entity_revisions: { "scene:scene.hall": 4 } };
  const audio = { bgm1: { asset_id: "asset_song", loop: true, volume: 1 } };
  assert.deepEqual(setSceneAudio(draft, "scene.hall", audio, () => "op_1"), {
    operation_id: "op_1", type: "edit.batch",
    payload: { operations: [{ type: "scene.upsert", scene_id: "scene.hall", value: { ...preset, audio } }] },
    preconditions: [{ entity_type: "scene", entity_id: "scene.hall", revision: 4 }],
  });
  const withAudio = { document: { scene_presets: { "scene.hall": { ...preset, audio } } }, entity_revisions: {} };
  const cleared = setSceneAudio(withAudio, "scene.hall", {}, () => "op_2")!;
  assert.deepEqual((cleared.payload as { operations: { value: unknown }[] }).operations[0].value, preset);
  assert.equal(setSceneAudio(withAudio, "scene.hall", audio, () => "op_3"), null);
  assert.equal(setSceneAudio(draft, "scene.none", audio, () => "op_4"), null);
});

test("only ready audio assets are offered, by name", () => {
  assert.deepEqual(audioChoices([
    { id: "b", name: "雨", kind: "audio", status: "ready" },
    { id: "a", name: "鐘", kind: "audio" },
    { id: "c", name: "絵", kind: "image", status: "ready" },
    { id: "d", name: "途中", kind: "audio", status: "uploading" },
    { id: "e", name: "取り消し", kind: "audio", status: "ready", revoked: true },
  ]), [{ id: "a", name: "鐘" }, { id: "b", name: "雨" }]);
});

test("the play sounds an entry that names an asset, is not stopped and not paused, from the position reached", () => {
  const now = 10_000;
  const cases: [string, unknown, unknown][] = [
    // A scene's entered sound: no `playing` member, started when entered.
    ["entered", { asset_id: "asset_song", loop: true, started_at: 9_000, volume: 0.5 }, { assetId: "asset_song", loop: true, volume: 0.5, offsetMs: 1000 }],
    ["played", { asset_id: "asset_bell", playing: true, started_at: 10_000, offset_ms: 250 }, { assetId: "asset_bell", loop: false, volume: 1, offsetMs: 250 }],
    ["stopped", { asset_id: "asset_song", playing: false, started_at: 9_000 }, null],
    ["paused", { asset_id: "asset_song", started_at: null, offset_ms: 500 }, null],
    ["no asset", { started_at: 9_000 }, null],
    ["later start", { asset_id: "asset_song", started_at: 12_000 }, { assetId: "asset_song", loop: false, volume: 1, offsetMs: 0 }],
    ["loud", { asset_id: "asset_song", started_at: 10_000, volume: 7 }, { assetId: "asset_song", loop: false, volume: 1, offsetMs: 0 }],
  ];
  for (const [name, cue, plan] of cases) assert.deepEqual(cuePlan(cue, now), plan, name);
  assert.deepEqual(playedChannels({ se: { asset_id: "x", started_at: 1 }, bgm1: { asset_id: "y", started_at: 1 }, bgm2: { asset_id: "z", playing: false, started_at: 1 } }, 5),
    ["bgm1", "se"]);
});

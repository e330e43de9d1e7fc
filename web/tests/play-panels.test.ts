import { test } from "node:test";
import assert from "node:assert/strict";
import { changeText, chatRowOf } from "../src/play/panels";

const view = {
  participant_id: "p1",
  participants: { p1: { display_name: "作者" }, p2: { display_name: "相手" } },
  characters: { c1: { name: "勇者" } },
  channels: { main: { name: "メイン" }, ch_side: { name: "相談" } },
};

test("a chat line names its channel and speaker as the author knows them, and says when it is sealed", () => {
  const cases: [string, Record<string, unknown>, Record<string, unknown>][] = [
    ["a post in the main channel as a character",
      { id: "m1", kind: "text", channel_id: "main", participant_id: "p1", character_id: "c1", text: "こんにちは" },
      { kind: "text", channelId: "main", channel: "メイン", speaker: "勇者", text: "こんにちは", sealed: false, revealable: false }],
    ["no channel is the main one",
      { id: "m2", kind: "text", participant_id: "p1", text: "やあ" },
      { kind: "text", channelId: "main", channel: "メイン", speaker: "作者", text: "やあ", sealed: false, revealable: false }],
    ["a channel the view does not list keeps its id",
      { id: "m3", kind: "text", channel_id: "ch_gone", participant_id: "p2", text: "…" },
      { kind: "text", channelId: "ch_gone", channel: "ch_gone", speaker: "相手", text: "…", sealed: false, revealable: false }],
    ["a status line",
      { id: "m4", kind: "system", channel_id: "ch_side", character_id: "c1", text: "[ 勇者 ] HP 12 → 9（-3）" },
      { kind: "system", channelId: "ch_side", channel: "相談", speaker: "システム", text: "[ 勇者 ] HP 12 → 9（-3）", sealed: false, revealable: false }],
    ["the author's own sealed post, still closed",
      { id: "m5", kind: "text", channel_id: "main", participant_id: "p1", visibility: "sealed", text: "秘密の話" },
      { kind: "text", channelId: "main", channel: "メイン", speaker: "作者", text: "秘密の話", sealed: true, revealable: true }],
    ["another's sealed post arrives as a placeholder without its text",
      { id: "m6", kind: "text", channel_id: "main", participant_id: "p2", visibility: "sealed", placeholder: true },
      { kind: "text", channelId: "main", channel: "メイン", speaker: "相手", text: "（秘匿された投稿）", sealed: true, revealable: false }],
    ["a revealed post is an ordinary line",
      { id: "m7", kind: "text", channel_id: "main", participant_id: "p1", visibility: "public", revealed_at: 5, text: "公開した話" },
      { kind: "text", channelId: "main", channel: "メイン", speaker: "作者", text: "公開した話", sealed: false, revealable: false }],
  ];
  for (const [name, message, row] of cases) assert.deepEqual(chatRowOf(view, message), row, name);
});

test("a change the console reports names the kind of thing in Japanese and the thing by its name", () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ collection: "objects", id: "object.floor", before: { name: "床" }, after: null }, "物体: 床（object.floor）"],
    [{ collection: "objects", id: "object.lamp", before: { name: "object.lamp" }, after: { name: "object.lamp", visible: true } }, "物体: object.lamp"],
    [{ collection: "effects", id: "effect.welcome", before: null, after: { kind: "ring" } }, "エフェクト: effect.welcome"],
    [{ collection: "handouts", id: "handout.map", before: null, after: { title: "古い地図" } }, "ハンドアウト: 古い地図（handout.map）"],
    [{ collection: "participants", id: "participant_1", before: { display_name: "GM" }, after: { display_name: "GM" } }, "参加者: GM（participant_1）"],
    [{ collection: "session", id: "active_scene_id", before: "scene.start", after: "scene.two" }, "セッション: 表示中のシーン"],
    [{ collection: "session", id: "status", before: "open", after: "paused" }, "セッション: 進行状態"],
    [{ collection: "state", id: "variables", before: {}, after: { door: 1 } }, "状態: 変数"],
    [{ collection: "timelines", id: "tl.intro", before: null, after: {} }, "タイムライン: tl.intro"],
  ];
  for (const [change, text] of cases) assert.equal(changeText(change), text, JSON.stringify(change));
});

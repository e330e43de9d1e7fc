// What each event a gimmick answers carries, member by member, as the
// session builds it: the event's own `object_id` (the area, object or
// socket it concerns) and the members of its `payload`. The condition
// 「イベントの内容」 offers these by name, each compared with a value of its
// own kind (an object, a scene, a participant… chosen from a list), so no
// path or id is typed.

export type EventMemberKind =
  | "object"
  | "trigger"
  | "socket"
  | "scene"
  | "participant"
  | "character"
  | "animation_id"
  | "state_scope"
  | "text"
  | "value";

export interface EventMember {
  // Where the member lies in the event, as the condition's `path` reads it.
  path: string;
  label: string;
  kind: EventMemberKind;
}

const member = (path: string, label: string, kind: EventMemberKind): EventMember => ({ path, label, kind });

// By the event's type; an event not listed carries nothing a condition
// can name (a dice result is compared by the condition 「ダイスの結果」).
export const EVENT_MEMBERS: Readonly<Record<string, readonly EventMember[]>> = {
  "area.entered": [
    member("object_id", "範囲", "trigger"),
    member("payload.participant_id", "入った参加者", "participant"),
    member("payload.object_id", "入った物体", "object"),
  ],
  "area.exited": [
    member("object_id", "範囲", "trigger"),
    member("payload.participant_id", "出た参加者", "participant"),
    member("payload.object_id", "出た物体", "object"),
  ],
  "manual.triggered": [member("payload.participant_id", "実行した参加者", "participant")],
  "timer.elapsed": [member("object_id", "タイマーの物体", "object")],
  "scene.activated": [member("payload.scene_id", "始まったシーン", "scene")],
  "state.changed": [
    member("payload.scope", "状態の範囲", "state_scope"),
    member("payload.key", "状態の名前", "text"),
    member("payload.value", "新しい値", "value"),
    member("payload.previous", "前の値", "value"),
  ],
  "dice.resolved": [],
  "chat.label_matched": [
    member("payload.label", "ラベル", "text"),
    member("payload.participant_id", "書き込んだ参加者", "participant"),
    member("payload.character_id", "話したキャラクター", "character"),
  ],
  "interaction.used": [member("object_id", "使った物体", "object")],
  "interaction.grabbed": [
    member("object_id", "つかんだ物体", "object"),
    member("payload.participant_id", "つかんだ参加者", "participant"),
  ],
  "interaction.released": [
    member("object_id", "放した物体", "object"),
    member("payload.participant_id", "放した参加者", "participant"),
  ],
  "interaction.placed": [
    member("object_id", "置いた物体", "object"),
    member("payload.socket_id", "置いた差し込み口", "socket"),
  ],
  "socket.inserted": [
    member("object_id", "差し込み口", "socket"),
    member("payload.object_id", "入れた物体", "object"),
  ],
  "socket.removed": [
    member("object_id", "差し込み口", "socket"),
    member("payload.object_id", "外した物体", "object"),
    member("payload.participant_id", "外した参加者", "participant"),
  ],
  "animation.finished": [
    member("object_id", "動いていた物体", "object"),
    member("payload.id", "終わったアニメーション", "animation_id"),
  ],
};

export const EVENT_MEMBER_TEXT = {
  none: "このきっかけのイベントには比べられる項目がありません。",
  unknown: (path: string) => `（一覧にない項目: ${path}）`,
} as const;

export function eventMembers(eventType: unknown): readonly EventMember[] {
  return typeof eventType === "string" && Object.hasOwn(EVENT_MEMBERS, eventType) ? EVENT_MEMBERS[eventType] : [];
}

export function eventMember(eventType: unknown, path: unknown): EventMember | undefined {
  return eventMembers(eventType).find((m) => m.path === path);
}

// The scene a scene event's gimmick answers, held as the condition that
// compares the started scene: `payload.scene_id` equal to it.
export const SCENE_PATH = "payload.scene_id";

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

// What the session puts in an event of each type, member by member: the
// event's own `object_id` when it names one, and every member of its
// payload, those a condition may compare with their name in the author's
// words and the kind of value they hold, the others (a placement's lease
// token, a chat post's message id) by name alone. This is the one list of
// the events' contents: the conditions' choices below are read from it, and
// the tests hold the guide's trigger table and the session's event builders
// to it (web/tests/fixtures/event-content.json is its copy for them).
export interface PayloadMember {
  name: string;
  // Offered to a condition: its name for the author and its kind.
  compared?: { label: string; kind: EventMemberKind };
}

export interface EventContent {
  objectId: { label: string; kind: EventMemberKind } | null;
  payload: readonly PayloadMember[];
}

const compared = (name: string, label: string, kind: EventMemberKind): PayloadMember => ({ name, compared: { label, kind } });
const named = (name: string): PayloadMember => ({ name });
const object = (label: string, kind: EventMemberKind) => ({ label, kind });

// By the event's type; an author's own event ("custom.…") carries what its
// "event.emit" gave it, and is not listed.
export const EVENT_CONTENT: Readonly<Record<string, EventContent>> = {
  "area.entered": {
    objectId: object("範囲", "trigger"),
    payload: [compared("participant_id", "入った参加者", "participant"), compared("object_id", "入った物体", "object"), named("area_object_id")],
  },
  "area.exited": {
    objectId: object("範囲", "trigger"),
    payload: [compared("participant_id", "出た参加者", "participant"), compared("object_id", "出た物体", "object"), named("area_object_id")],
  },
  "manual.triggered": { objectId: null, payload: [compared("participant_id", "実行した参加者", "participant"), named("automation_id")] },
  "timer.elapsed": { objectId: object("タイマーの物体", "object"), payload: [named("id")] },
  "scene.activated": { objectId: null, payload: [compared("scene_id", "始まったシーン", "scene")] },
  "state.changed": {
    objectId: null,
    payload: [
      compared("scope", "状態の範囲", "state_scope"),
      compared("key", "状態の名前", "text"),
      compared("value", "新しい値", "value"),
      compared("previous", "前の値", "value"),
    ],
  },
  // A dice result is compared by the condition 「ダイスの結果」.
  "dice.resolved": { objectId: null, payload: [named("result")] },
  "chat.label_matched": {
    objectId: null,
    payload: [
      compared("label", "ラベル", "text"),
      compared("participant_id", "書き込んだ参加者", "participant"),
      compared("character_id", "話したキャラクター", "character"),
      named("message_id"),
    ],
  },
  "interaction.used": { objectId: object("使った物体", "object"), payload: [named("object_id")] },
  "interaction.grabbed": {
    objectId: object("つかんだ物体", "object"),
    payload: [compared("participant_id", "つかんだ参加者", "participant"), named("object_id")],
  },
  "interaction.released": {
    objectId: object("放した物体", "object"),
    payload: [compared("participant_id", "放した参加者", "participant"), named("object_id")],
  },
  // A throw adds its `velocity`, a placement into a socket its `socket_id`.
  "interaction.placed": {
    objectId: object("置いた物体", "object"),
    payload: [compared("socket_id", "置いた差し込み口", "socket"), named("object_id"), named("token"), named("generation"), named("velocity")],
  },
  "socket.inserted": { objectId: object("差し込み口", "socket"), payload: [compared("object_id", "入れた物体", "object"), named("socket_id")] },
  "socket.removed": {
    objectId: object("差し込み口", "socket"),
    payload: [compared("object_id", "外した物体", "object"), compared("participant_id", "外した参加者", "participant"), named("socket_id")],
  },
  "animation.finished": { objectId: object("動いていた物体", "object"), payload: [compared("id", "終わったアニメーション", "animation_id")] },
};

function membersOf(content: EventContent): EventMember[] {
  const own = content.objectId ? [{ path: "object_id", ...content.objectId }] : [];
  const payload = content.payload.flatMap((m) => (m.compared ? [{ path: `payload.${m.name}`, ...m.compared }] : []));
  return [...own, ...payload];
}

// By the event's type; an event not listed carries nothing a condition
// can name (a dice result is compared by the condition 「ダイスの結果」).
export const EVENT_MEMBERS: Readonly<Record<string, readonly EventMember[]>> = Object.fromEntries(
  Object.entries(EVENT_CONTENT).map(([type, content]) => [type, membersOf(content)]),
);

// The contents as the tests outside the page read them: whether the event
// names an object, and its payload's members in byte order.
export function eventContentRecord(): Record<string, { object_id: boolean; payload: string[] }> {
  return Object.fromEntries(
    Object.entries(EVENT_CONTENT).map(([type, c]) => [type, { object_id: c.objectId !== null, payload: c.payload.map((m) => m.name).sort() }]),
  );
}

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

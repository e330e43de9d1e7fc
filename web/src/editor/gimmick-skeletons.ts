// What a gimmick (an automation of the world document) is made of, as the
// gimmicks section offers it: the events that start one, the action types
// with the members each needs from the start, the condition kinds, and the
// capabilities an automation must grant itself for the actions it holds.
// Every reference (object, scene, asset, cut-in, script, a running effect or
// timeline) is one of the draft's own, chosen from a list: a new action's
// skeleton takes the first of each list, so it is accepted as it stands.

import { allSpawnPoints, spawnPoints } from "./spawn-points";
import { objectChoicesInTreeOrder } from "./object-choices";
import { isRecord, objectsOf, textOr, transformOf, type ObjectMap } from "../scene/document";
import { AUDIO_CHANNELS } from "./audio-channels";
import { objectScenes, orderedSceneIds } from "../scene/membership";
import type { AssetSummary } from "./panel-host";
import type { RecordMember } from "./action-members";
import { participantChoices } from "./handout-fields";
import { eventMembers, type EventMemberKind } from "./event-members";

// --- what the draft holds to choose from --------------------------------

export interface Choice {
  id: string;
  label: string;
}

// The lists a reference is chosen from.
export type ReferenceKind =
  | "object"
  | "usable"
  | "trigger"
  | "socket"
  | "scene"
  | "character"
  | "cutin"
  | "script"
  | "effect_asset"
  | "audio_asset"
  | "image_asset"
  | "effect_id"
  | "animation_id"
  | "presentation_id"
  | "timeline_id"
  | "participant"
  | "spawn";

// Besides references and plain values: a transform (position, angles,
// scale), three numbers, a facing (three angles, or none), a state value
// of a chosen kind, and the members with fields of their own
// (action-members.ts).
export type FieldKind =
  | ReferenceKind
  | "text"
  | "number"
  | "boolean"
  | "transform"
  | "vector"
  | "rotation"
  | "value"
  | "choice"
  | "event_path"
  | "event_value"
  | "participants"
  | RecordMember;

export interface FieldEntry {
  key: string;
  label: string;
  kind: FieldKind;
  // A reference the action may leave out: its list offers "なし" too, or
  // `none` where leaving it out means more than nothing.
  optional?: boolean;
  none?: string;
  // A switch the action reads as on when the member is left out.
  onWhenAbsent?: boolean;
  // The values a "choice" offers, by the names the author reads.
  options?: readonly Choice[];
  // What an empty text field says it is for.
  hint?: string;
}

// The lists, and the object the gimmick's own event concerns (its area,
// the object used…), where an action that plays something at an object
// starts.
export type Choices = Record<ReferenceKind, Choice[]> & { here?: string };

// Where the gimmick acts: the scene whose objects its lists offer first,
// and its event's object.
export interface GimmickPlace {
  sceneId: string | null;
  objectId?: string | null;
}


const ASSET_KINDS: Record<"effect_asset" | "audio_asset" | "image_asset", readonly string[]> = {
  effect_asset: ["effect"],
  audio_asset: ["audio"],
  image_asset: ["image", "texture", "character_image"],
};

function collection(document: unknown, name: string): Record<string, unknown> {
  const value = isRecord(document) ? document[name] : undefined;
  return isRecord(value) ? value : {};
}

function nameOf(entry: unknown, id: string, ...names: string[]): string {
  const name = names.map((n) => (isRecord(entry) ? entry[n] : undefined)).find((v) => typeof v === "string" && v !== "");
  return typeof name === "string" ? name : id;
}

function labelled(map: Record<string, unknown>, ...names: string[]): Choice[] {
  return Object.keys(map)
    .sort()
    .filter((id) => map[id] !== null)
    .map((id) => ({ id, label: nameOf(map[id], id, ...names) }));
}

// Ids given to the effects, presentations, animations and timelines the
// draft's gimmicks start, so that a stop action can name one of them.
function startedIds(document: unknown): Record<"effect_id" | "animation_id" | "presentation_id" | "timeline_id", Choice[]> {
  const found = {
    effect_id: new Map<string, string>(),
    animation_id: new Map<string, string>(),
    presentation_id: new Map<string, string>(),
    timeline_id: new Map<string, string>(),
  };
  const kindOf: Record<string, keyof typeof found> = {
    "effect.play": "effect_id",
    "animation.play": "animation_id",
    "presentation.show": "presentation_id",
    "timeline.start": "timeline_id",
  };
  // A cut-in shown is offered by what it shows: the cut-in's title, or
  // the show's own text; its id names it only when it shows neither.
  const shows = new Map<string, string>();
  const cutins = collection(document, "cutins");
  for (const automation of Object.values(collection(document, "automations"))) {
    for (const action of expandedActions(isRecord(automation) ? automation.actions : undefined)) {
      const kind = kindOf[textOr(action.type, "")];
      if (!kind || typeof action.id !== "string" || action.id === "") continue;
      // A timeline goes by its name, else by its gimmick's.
      const label = kind !== "timeline_id" ? action.id
        : textOr(action.name, "") || `${nameOf(automation, action.id, "title", "name")}のタイムライン`;
      if (!found[kind].has(action.id)) found[kind].set(action.id, label);
      if (kind === "presentation_id" && !shows.has(action.id)) {
        const cutin = typeof action.cutin_id === "string" ? cutins[action.cutin_id] : undefined;
        const shown = nameOf(cutin, "", "title", "name", "text") || textOr(action.text, "");
        if (shown !== "") shows.set(action.id, shown);
      }
    }
  }
  const list = (map: Map<string, string>) => [...map].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([id, label]) => ({ id, label }));
  return {
    effect_id: list(found.effect_id),
    animation_id: list(found.animation_id),
    presentation_id: list(found.presentation_id).map(({ id }) => ({ id, label: shows.get(id) ?? id })),
    timeline_id: list(found.timeline_id),
  };
}

function isUsable(object: unknown): boolean {
  const components = isRecord(object) && isRecord(object.components) ? object.components : {};
  return isRecord(components.interaction) && components.interaction.usable === true;
}

// A socket is an object of kind "socket" or one holding a socket
// component: either takes what a player puts into it.
export function isSocketObject(object: unknown): boolean {
  if (!isRecord(object)) return false;
  if (object.kind === "socket") return true;
  const components = isRecord(object.components) ? object.components : {};
  return components.socket !== undefined && components.socket !== null;
}

function isTriggerArea(object: Record<string, unknown>): boolean {
  const components = isRecord(object.components) ? object.components : {};
  const collision = isRecord(components.collision) ? components.collision : {};
  return object.kind === "trigger" || collision.is_trigger === true;
}

// The characters a session of the draft has: one per character template,
// under the template's id (by its name), and those the draft's objects are
// the bodies of (the `character_id` of a character_entity component, by
// the first such object's name). Characters made later get ids of the
// session's choosing, unknown to the draft.
function characterChoices(objects: ObjectMap, ids: readonly string[], templates: Record<string, unknown>): Choice[] {
  const found = new Map<string, string>();
  for (const choice of labelled(templates, "name")) found.set(choice.id, choice.label);
  for (const id of ids) {
    const components = objects[id]?.components;
    const entity = isRecord(components) ? components.character_entity : undefined;
    const character = isRecord(entity) ? entity.character_id : undefined;
    if (typeof character === "string" && character !== "" && !found.has(character)) found.set(character, textOr(objects[id]?.name, character));
  }
  return [...found].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([id, label]) => ({ id, label }));
}

// `playing`: the participants of a trial play running now, offered first;
// `place`: where the gimmick acts, whose scene's objects come first.
export function draftChoices(
  document: unknown,
  assets: readonly AssetSummary[],
  playing: ReadonlyArray<{ id: string; label: string }> = [],
  place?: GimmickPlace,
): Choices {
  return { ...choicesBeyondGimmicks(document, assets, playing, place), ...startedIds(document) };
}

type Playing = ReadonlyArray<{ id: string; label: string }>;
type BeyondGimmicks = Omit<Choices, keyof ReturnType<typeof startedIds>>;

// Every list but the ids the gimmicks start: what none of the document's
// gimmicks changes.
function choicesBeyondGimmicks(document: unknown, assets: readonly AssetSummary[], playing: Playing, place?: GimmickPlace): BeyondGimmicks {
  const objects = objectsOf(document);
  const ids = Object.keys(objects).sort();
  // Every list of objects in the tree's order, each named with its parent
  // (object-choices.ts), the scene's own first and the root last.
  const inTree = objectChoicesInTreeOrder(document, place?.sceneId);
  const objectsWhere = (keep: (object: Record<string, unknown>) => boolean) => inTree.filter((c) => isRecord(objects[c.id]) && keep(objects[c.id] as Record<string, unknown>));
  const presets = collection(document, "scene_presets");
  const usable = assets.filter((a) => a.status === undefined || a.status === "ready");
  const assetsOf = (kinds: readonly string[]) =>
    usable
      .filter((a) => kinds.includes(textOr(a.kind, "")))
      .map((a) => ({ id: a.id, label: textOr(a.name, a.id) }))
      .sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : a.id < b.id ? -1 : 1));
  return {
    object: inTree,
    // What the play lets a player use: an object whose interaction says so.
    usable: objectsWhere((o) => isUsable(o)),
    trigger: objectsWhere((o) => isTriggerArea(o)),
    socket: objectsWhere((o) => isSocketObject(o)),
    scene: orderedSceneIds(document).map((id) => ({ id, label: nameOf(presets[id], id, "title", "name") })),
    character: characterChoices(objects, ids, collection(document, "character_templates")),
    cutin: labelled(collection(document, "cutins"), "name", "title"),
    script: labelled(collection(document, "lua_scripts"), "name", "title"),
    effect_asset: assetsOf(ASSET_KINDS.effect_asset),
    audio_asset: assetsOf(ASSET_KINDS.audio_asset),
    image_asset: assetsOf(ASSET_KINDS.image_asset),
    participant: participantChoices(document, [], playing),
    // Any scene's, named with its scene: the action's scene is its own field.
    spawn: allSpawnPoints(document, (scene) => nameOf(presets[scene], scene, "title", "name")),
    ...(typeof place?.objectId === "string" && Object.hasOwn(objects, place.objectId) ? { here: place.objectId } : {}),
  };
}

// What the lists were last worked out from, and what they came to.
interface KeptChoices {
  members: Record<string, unknown>;
  assets: readonly AssetSummary[];
  playing: Playing;
  sceneId: string | null | undefined;
  objectId: string | null | undefined;
  beyond: BeyondGimmicks;
  text: string;
  version: number;
  automations?: unknown;
  choices?: Choices;
  key?: string;
}

// The opened gimmick's lists (draftChoices), worked out again only from
// what changed since: the page's drafts are new values where an edit
// changed them and the same values elsewhere, so a member of the document
// that is the same value as before gives the same lists. An edit of a
// gimmick works out again only the ids the gimmicks start; on a world of
// 9,000 objects the lists of objects were walked and written out at every
// edit of a gimmick, some 100 ms. `key` changes only when the lists do.
export class ChoicesMemo {
  private kept: KeptChoices | null = null;
  private scenes: { objects: ObjectMap; scenes: ReadonlyMap<string, string | null | undefined> } | null = null;

  // Where the opened gimmick acts (gimmickPlace), the objects' scenes kept
  // while the objects are the same value.
  place(automation: Record<string, unknown> | undefined, document: unknown, shownScene: string | null): GimmickPlace {
    return gimmickPlace(automation, document, shownScene, (objects) => {
      if (this.scenes?.objects !== objects) this.scenes = { objects, scenes: objectScenes(objects) };
      return this.scenes.scenes;
    });
  }

  choices(document: unknown, assets: readonly AssetSummary[], playing: Playing, place?: GimmickPlace): { choices: Choices; key: string } {
    const members = isRecord(document) ? document : {};
    let kept = this.kept;
    if (!kept || kept.assets !== assets || kept.playing !== playing || kept.sceneId !== place?.sceneId ||
        kept.objectId !== place?.objectId || !sameBeyondGimmicks(kept.members, members)) {
      const beyond = choicesBeyondGimmicks(document, assets, playing, place);
      const text = JSON.stringify(beyond);
      const version = kept === null ? 0 : kept.text === text ? kept.version : kept.version + 1;
      kept = { members, assets, playing, sceneId: place?.sceneId, objectId: place?.objectId, beyond, text, version };
      this.kept = kept;
    }
    if (kept.choices === undefined || kept.key === undefined || kept.automations !== members.automations) {
      const started = startedIds(document);
      kept.automations = members.automations;
      kept.choices = { ...kept.beyond, ...started };
      kept.key = JSON.stringify([kept.version, started]);
    }
    return { choices: kept.choices, key: kept.key };
  }
}

// Whether two documents hold the same values in every member but their gimmicks.
function sameBeyondGimmicks(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => key === "automations" ? Object.hasOwn(b, key) : Object.hasOwn(b, key) && a[key] === b[key]);
}

// Where a gimmick acts: the scene it names (a manual gimmick's), else the
// scene of its event's object, else the scene the author is looking at;
// and that object.
// `scenesOf` gives each object's scene (objectScenes; a walk of the tree).
export function gimmickPlace(
  automation: Record<string, unknown> | undefined,
  document: unknown,
  shownScene: string | null,
  scenesOf: (objects: ObjectMap) => ReadonlyMap<string, string | null | undefined> = objectScenes,
): GimmickPlace {
  const trigger = automation && isRecord(automation.trigger) ? automation.trigger : {};
  const objectId = typeof trigger.object_id === "string" ? trigger.object_id : null;
  const scenes = orderedSceneIds(document);
  if (automation && typeof automation.scene_id === "string" && scenes.includes(automation.scene_id)) return { sceneId: automation.scene_id, objectId };
  if (objectId !== null) {
    const scene = scenesOf(objectsOf(document)).get(objectId);
    if (typeof scene === "string") return { sceneId: scene, objectId };
  }
  return { sceneId: shownScene, objectId };
}

// The lists one action's fields choose from: a scene switch offers the
// spawn points of the scene it switches to, by name, as only those can be
// where it puts the participants.
export function actionChoices(action: Record<string, unknown>, choices: Choices, document: unknown): Choices {
  if (action.type !== "scene.activate") return choices;
  return { ...choices, spawn: spawnPoints(document, typeof action.scene_id === "string" ? action.scene_id : null) };
}

// --- events -------------------------------------------------------------

// What the author chooses for an event: the area or object it concerns,
// the label of a chat post, or nothing. A timer's time is not the gimmick's:
// the game master starts a session timer with its own duration, and the
// gimmick answers whichever timer elapses, so it has no target.
// A scene event names its scene through the condition that compares the
// started scene (the session matches a trigger by its object alone).
export type EventTarget = "trigger" | "object" | "usable" | "socket" | "scene" | "label" | "none" | "manual";

export interface EventEntry {
  type: string;
  label: string;
  target: EventTarget;
  // What the author should know where the event is chosen.
  note?: string;
}

// A session begins in its first scene without a scene change: only a
// change asked for later (by the GM, or by a gimmick's 「シーンを切り替える」)
// raises the event, so a value a play needs from its start is not given here.
export const SCENE_START_NOTE =
  "プレイが最初のシーンで始まるときには、このきっかけは起こりません。起こるのは、GMやギミックがシーンを切り替えたときです。" +
  "変数の最初の値には「状態を増やす」（0から数えます）を使うか、その変数を最初に使うギミックで値を設定してください。";

export const EVENTS: readonly EventEntry[] = [
  { type: "area.entered", label: "範囲に入ったとき", target: "trigger" },
  { type: "area.exited", label: "範囲から出たとき", target: "trigger" },
  { type: "manual.triggered", label: "手動で実行したとき", target: "manual" },
  { type: "timer.elapsed", label: "タイマーが終わったとき", target: "none" },
  { type: "scene.activated", label: "シーンが始まったとき", target: "scene", note: SCENE_START_NOTE },
  { type: "state.changed", label: "状態が変わったとき", target: "none" },
  { type: "dice.resolved", label: "ダイスの結果が出たとき", target: "none" },
  { type: "chat.label_matched", label: "チャットのラベルが一致したとき", target: "label" },
  { type: "interaction.used", label: "物体を使ったとき", target: "usable" },
  { type: "interaction.grabbed", label: "物体をつかんだとき", target: "object" },
  { type: "interaction.released", label: "物体を放したとき", target: "object" },
  { type: "interaction.placed", label: "物体を置いたとき", target: "object" },
  { type: "socket.inserted", label: "差し込み口に入れたとき", target: "socket" },
  { type: "socket.removed", label: "差し込み口から外したとき", target: "socket" },
  { type: "animation.finished", label: "アニメーションが終わったとき", target: "object" },
];

export function eventEntry(type: string): EventEntry | undefined {
  return EVENTS.find((e) => e.type === type);
}

export function eventLabel(type: unknown): string {
  if (typeof type !== "string") return "（きっかけなし）";
  return eventEntry(type)?.label ?? type;
}

// The trigger of a new gimmick for the event and the target chosen (an
// object id or a label); null when the target the event needs is missing.
export function triggerFor(type: string, target: string | number | null): Record<string, unknown> | null {
  const entry = eventEntry(type);
  if (!entry) return null;
  switch (entry.target) {
    case "trigger":
    case "socket":
      return typeof target === "string" && target !== "" ? { type, object_id: target } : null;
    case "object":
    case "usable":
      return typeof target === "string" && target !== "" ? { type, object_id: target } : { type };
    case "label":
      return typeof target === "string" && target !== "" ? { type, label: target } : null;
    case "scene":
    case "none":
    case "manual":
      return { type };
  }
}

// --- actions ------------------------------------------------------------

export interface ActionEntry {
  type: string;
  label: string;
  fields: readonly FieldEntry[];
  // The members beside "type" a new action starts with; `document` gives
  // what its references hold (a moved object's transform), `firstStep` the
  // action type of a timeline's first step, which the author chooses.
  skeleton(choices: Choices, taken: ReadonlySet<string>, document?: unknown, firstStep?: string): Record<string, unknown>;
  // A timeline holds one step at least, and what it does is the author's
  // choice: none is made up for it.
  needsFirstStep?: true;
}

const IDENTITY_TRANSFORM = { position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] };

const first = (list: Choice[]): string | undefined => list[0]?.id;

// A display id not yet used by the draft's gimmicks: "effect.1", "effect.2", …
function freshId(prefix: string, taken: ReadonlySet<string>): string {
  for (let n = 1; ; n++) if (!taken.has(`${prefix}.${n}`)) return `${prefix}.${n}`;
}

function defined(members: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(members).filter(([, v]) => v !== undefined));
}

// A moved object starts where it stands: a transform given as the identity
// would put it at its parent's origin at unit size.
function startingTransform(document: unknown, objectId: string | undefined): Record<string, unknown> {
  const object = objectId === undefined ? undefined : objectsOf(document)[objectId];
  return object ? { ...transformOf(object) } : IDENTITY_TRANSFORM;
}

const target: FieldEntry = { key: "target_object_id", label: "対象の物体", kind: "object" };
const transform: FieldEntry = { key: "transform", label: "位置・回転・大きさ", kind: "transform" };
const channel: FieldEntry = {
  key: "channel", label: "チャンネル", kind: "choice",
  options: AUDIO_CHANNELS.map((c) => ({ id: c.id, label: c.label })),
};
// Where a state variable lives, by the names the author reads.
export const STATE_SCOPES: readonly Choice[] = [
  { id: "session", label: "セッション全体" },
  { id: "scene", label: "このシーン" },
];
const stateScope: FieldEntry = { key: "scope", label: "範囲", kind: "choice", options: STATE_SCOPES };
const stopId = (kind: ReferenceKind, label: string): FieldEntry => ({ key: "id", label, kind });

// In the order the menu offers them: the ones most gimmicks use first.
export const ACTIONS: readonly ActionEntry[] = [
  {
    type: "object.set_visible", label: "物体の表示を切り替える",
    fields: [target, { key: "visible", label: "表示する", kind: "boolean" }],
    skeleton: (c) => defined({ target_object_id: first(c.object), visible: false }),
  },
  {
    type: "effect.play", label: "エフェクトを再生する",
    fields: [{ key: "asset_id", label: "エフェクト素材", kind: "effect_asset" }, { ...target, optional: true },
      { key: "loop", label: "繰り返す", kind: "boolean" }, { key: "duration_ms", label: "時間（ミリ秒）", kind: "number" },
      { key: "id", label: "再生の名前", kind: "text" }],
    // An effect plays once (an asset's for three seconds, the stand-in
    // ring as long as told): a flash that repeats is the author's choice.
    // Without an effect asset the ring plays at the gimmick's own object
    // (the area entered, the object used), else at the first of its scene.
    skeleton: (c, taken) => {
      const asset = first(c.effect_asset);
      return asset !== undefined
        ? { id: freshId("effect", taken), asset_id: asset, loop: false }
        : defined({ id: freshId("effect", taken), kind: "ring", target_object_id: c.here ?? first(c.object), loop: false, duration_ms: 3000 });
    },
  },
  {
    type: "audio.play", label: "音を鳴らす",
    fields: [{ key: "asset_id", label: "音声素材", kind: "audio_asset" }, channel, { key: "volume", label: "音量", kind: "number" },
      { key: "loop", label: "繰り返す", kind: "boolean" }],
    skeleton: (c) => defined({ asset_id: first(c.audio_asset), channel: "se", volume: 1, loop: false }),
  },
  {
    type: "timeline.start", label: "タイムラインを開始する",
    // The id is the gimmicks' own handle (a stop names it); the author
    // gives a name if any.
    fields: [{ key: "name", label: "タイムラインの名前", kind: "text", hint: "名前（なくてもかまいません）" }],
    needsFirstStep: true,
    skeleton: (c, taken, document, firstStep) => ({ id: freshId("timeline", taken), steps: [stepFor(firstStep ?? "", 0, c, taken, document)] }),
  },
  {
    type: "scene.activate", label: "シーンを切り替える",
    // Who moves (everyone, or the chosen participants, whom the switch
    // moves without changing the session's scene), and whether and where
    // they arrive at a spawn point.
    fields: [{ key: "scene_id", label: "移動先のシーン", kind: "scene" },
      { key: "participant_ids", label: "移す参加者", kind: "participants" },
      { key: "move_participants", label: "開始地点へ移す", kind: "boolean" },
      { key: "spawn_object_id", label: "着く出現地点", kind: "spawn", optional: true, none: "移動先のシーンの開始地点" }],
    skeleton: (c) => defined({ scene_id: first(c.scene) }),
  },
  {
    type: "presentation.show", label: "カットインを表示する",
    // The show's id is the session's handle for hiding it again, made up
    // here and never asked of the author.
    fields: [{ key: "cutin_id", label: "カットイン", kind: "cutin", optional: true }, { key: "text", label: "文字", kind: "text" },
      { key: "duration_ms", label: "表示時間（ミリ秒）", kind: "number" }],
    skeleton: (c, taken) => {
      const cutin = first(c.cutin);
      return cutin !== undefined
        ? { id: freshId("presentation", taken), cutin_id: cutin, duration_ms: 3000 }
        : { id: freshId("presentation", taken), text: "", duration_ms: 3000 };
    },
  },
  {
    type: "state.set", label: "状態を設定する",
    fields: [stateScope, { key: "key", label: "名前", kind: "text" }, { key: "value", label: "値", kind: "value" }],
    skeleton: () => ({ scope: "session", key: "flag", value: true }),
  },
  {
    type: "state.increment", label: "状態を増やす",
    fields: [stateScope, { key: "key", label: "名前", kind: "text" }, { key: "value", label: "増やす量", kind: "number" }],
    skeleton: () => ({ scope: "session", key: "count", value: 1 }),
  },
  {
    type: "object.set_transform", label: "物体を移す",
    fields: [target, transform],
    skeleton: (c, _taken, document) => defined({ target_object_id: first(c.object), transform: startingTransform(document, first(c.object)) }),
  },
  {
    type: "object.animate_transform", label: "物体を動かす（時間をかけて）",
    fields: [target, transform, { key: "duration_ms", label: "時間（ミリ秒）", kind: "number" }],
    skeleton: (c, _taken, document) =>
      defined({ target_object_id: first(c.object), transform: startingTransform(document, first(c.object)), duration_ms: 1000 }),
  },
  {
    type: "audio.stop", label: "音を止める",
    fields: [channel, { key: "fade_ms", label: "フェード（ミリ秒）", kind: "number" }],
    skeleton: () => ({ channel: "se", fade_ms: 0 }),
  },
  {
    type: "audio.set_volume", label: "音量を変える",
    fields: [{ key: "volume", label: "音量", kind: "number" }, channel],
    skeleton: () => ({ volume: 0.5, channel: "se" }),
  },
  {
    type: "effect.stop", label: "エフェクトを止める",
    fields: [stopId("effect_id", "止める再生")],
    skeleton: (c) => ({ id: first(c.effect_id) ?? "" }),
  },
  {
    type: "presentation.hide", label: "カットインを隠す",
    fields: [stopId("presentation_id", "隠す表示")],
    skeleton: (c) => ({ id: first(c.presentation_id) ?? "" }),
  },
  {
    type: "timeline.stop", label: "タイムラインを止める",
    fields: [stopId("timeline_id", "止めるタイムライン")],
    skeleton: (c) => ({ id: first(c.timeline_id) ?? "" }),
  },
  {
    type: "animation.play", label: "アニメーションを再生する",
    fields: [target, { key: "clip", label: "クリップ名", kind: "text" }, { key: "loop", label: "繰り返す", kind: "boolean" },
      { key: "id", label: "再生の名前", kind: "text" }],
    skeleton: (c, taken) => defined({ id: freshId("animation", taken), target_object_id: first(c.object), clip: "", loop: false }),
  },
  {
    type: "animation.stop", label: "アニメーションを止める",
    fields: [stopId("animation_id", "止める再生")],
    skeleton: (c) => ({ id: first(c.animation_id) ?? "" }),
  },
  {
    type: "object.set_collision", label: "当たり判定を変える",
    fields: [target, { key: "collision", label: "当たり判定", kind: "collision" }],
    skeleton: (c) => defined({ target_object_id: first(c.object), collision: { enabled: false } }),
  },
  {
    type: "object.set_physics", label: "物理の動きを変える",
    fields: [target, { key: "physics", label: "物理", kind: "physics" }],
    skeleton: (c) => defined({ target_object_id: first(c.object), physics: { body_type: "dynamic" } }),
  },
  {
    type: "object.set_material", label: "材質を変える",
    fields: [target, { key: "material", label: "材質", kind: "material" }],
    skeleton: (c) => defined({ target_object_id: first(c.object), material: { preset: "pbr", parameters: { base_color: "#ffffff" } } }),
  },
  {
    type: "object.spawn", label: "物体を出す",
    fields: [{ key: "template_object_id", label: "元にする物体", kind: "object" }, { key: "parent_id", label: "親", kind: "object", optional: true },
      transform],
    skeleton: (c) => defined({ template_object_id: first(c.object), transform: IDENTITY_TRANSFORM }),
  },
  {
    type: "object.despawn", label: "物体を消す",
    fields: [target],
    skeleton: (c) => defined({ target_object_id: first(c.object) }),
  },
  {
    type: "object.attach", label: "物体を取り付ける",
    fields: [target, { key: "parent_id", label: "取り付け先", kind: "object" }],
    skeleton: (c) => defined({ target_object_id: first(c.object), parent_id: c.object[1]?.id ?? first(c.object) }),
  },
  {
    type: "object.detach", label: "物体を取り外す",
    fields: [target],
    skeleton: (c) => defined({ target_object_id: first(c.object) }),
  },
  {
    type: "item.reclaim", label: "アイテムを回収する",
    fields: [target],
    skeleton: (c) => defined({ target_object_id: first(c.object) }),
  },
  {
    type: "player.teleport", label: "プレイヤーを移す",
    fields: [
      { key: "position", label: "位置", kind: "vector" },
      { key: "participant_id", label: "移す参加者", kind: "participant", optional: true, none: "きっかけの参加者" },
      { key: "rotation", label: "向き（度）", kind: "rotation" },
      { key: "fade", label: "暗転して移す", kind: "boolean", onWhenAbsent: true },
    ],
    skeleton: () => ({ position: [0, 0, 0] }),
  },
  {
    type: "dice.request", label: "ダイスを振る",
    fields: [{ key: "command", label: "ダイスの式", kind: "text" }],
    skeleton: () => ({ command: "2d6" }),
  },
  {
    type: "event.emit", label: "イベントを起こす",
    fields: [{ key: "event", label: "イベント", kind: "event" }],
    skeleton: () => ({ event: { type: "custom.event" } }),
  },
];

export function actionEntry(type: unknown): ActionEntry | undefined {
  return ACTIONS.find((a) => a.type === type);
}

export function actionLabel(type: unknown): string {
  return actionEntry(type)?.label ?? (typeof type === "string" ? type : "（種類なし）");
}

// Actions a timeline step may hold: a timeline does not nest.
export const STEP_ACTIONS: readonly ActionEntry[] = ACTIONS.filter((a) => !a.type.startsWith("timeline."));

export function isStepAction(type: unknown): boolean {
  return STEP_ACTIONS.some((a) => a.type === type);
}

// Null for an unknown type, and for a timeline without a first step that
// a timeline may hold.
export function newAction(
  type: string,
  choices: Choices,
  taken: ReadonlySet<string>,
  document?: unknown,
  firstStep?: string,
): Record<string, unknown> | null {
  const entry = actionEntry(type);
  if (!entry || (entry.needsFirstStep && !isStepAction(firstStep))) return null;
  return { type, ...entry.skeleton(choices, taken, document, firstStep) };
}

// The actions that move their target to a transform of their own: one
// starts where its target stands (`startingTransform`), and so does one
// given another target, or the object would jump to where the first stood.
const MOVES_ITS_TARGET: ReadonlySet<string> = new Set(["object.set_transform", "object.animate_transform"]);

// The action with `objectId` as its target.
export function retargeted(action: Record<string, unknown>, objectId: string, document: unknown): Record<string, unknown> {
  const next: Record<string, unknown> = { ...action, target_object_id: objectId };
  if (MOVES_ITS_TARGET.has(String(action.type))) next.transform = startingTransform(document, objectId);
  return next;
}

export function stepFor(type: string, atMs: number, choices: Choices, taken: ReadonlySet<string>, document?: unknown): Record<string, unknown> {
  return { at_ms: atMs, action: newAction(type, choices, taken, document) ?? { type } };
}

// The action and, for a timeline, the action of each step: what the
// document rules check and the capabilities must cover.
export function expandedActions(actions: unknown): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  for (const action of Array.isArray(actions) ? actions : []) {
    if (!isRecord(action)) continue;
    out.push(action);
    if (action.type === "timeline.start" && Array.isArray(action.steps)) {
      for (const step of action.steps) if (isRecord(step) && isRecord(step.action)) out.push(step.action);
    }
  }
  return out;
}

// --- conditions ---------------------------------------------------------

export interface ConditionEntry {
  type: string;
  label: string;
  fields: readonly FieldEntry[];
  // `eventType`: the event of the gimmick the condition is added to.
  skeleton(choices: Choices, eventType?: unknown): Record<string, unknown>;
}

// The comparisons, by the names the author reads.
export const COMPARISONS: readonly Choice[] = [
  { id: "eq", label: "等しい" },
  { id: "ne", label: "等しくない" },
  { id: "gt", label: "より大きい" },
  { id: "gte", label: "以上" },
  { id: "lt", label: "より小さい" },
  { id: "lte", label: "以下" },
];
const op: FieldEntry = { key: "op", label: "比べ方", kind: "choice", options: COMPARISONS };
// The participants' roles, by the names the author reads.
const ROLES: readonly Choice[] = [
  { id: "gm", label: "GM" },
  { id: "pl", label: "プレイヤー" },
  { id: "spectator", label: "見学者" },
];
// A state compared may also be a member of the event's payload.
const compareScopes: readonly Choice[] = [...STATE_SCOPES, { id: "event", label: "きっかけのイベント" }];

// The value a member of the event is first compared with: the first of
// its list, or nothing yet.
export function eventValueDefault(kind: EventMemberKind, choices: Choices): unknown {
  switch (kind) {
    case "object":
    case "trigger":
    case "socket":
    case "scene":
    case "participant":
    case "character":
    case "animation_id":
      return choices[kind][0]?.id ?? "";
    case "state_scope":
      return "session";
    case "text":
      return "";
    case "value":
      return true;
  }
}

export const CONDITIONS: readonly ConditionEntry[] = [
  {
    type: "state.compare", label: "状態の値",
    fields: [{ key: "scope", label: "範囲", kind: "choice", options: compareScopes }, { key: "key", label: "名前", kind: "text" }, op,
      { key: "value", label: "値", kind: "value" }],
    skeleton: () => ({ scope: "session", key: "flag", op: "eq", value: true }),
  },
  {
    type: "object.state", label: "物体の状態",
    fields: [{ key: "object_id", label: "物体", kind: "object" }, { key: "path", label: "項目", kind: "text" }, op,
      { key: "value", label: "値", kind: "value" }],
    skeleton: (c) => defined({ object_id: first(c.object), path: "visible", op: "eq", value: true }),
  },
  {
    type: "participant.role", label: "参加者の役割",
    fields: [{ key: "value", label: "役割", kind: "choice", options: ROLES }],
    skeleton: () => ({ value: "gm" }),
  },
  {
    type: "lua.predicate", label: "Luaスクリプトの判定",
    fields: [{ key: "script_id", label: "スクリプト", kind: "script" }],
    skeleton: (c) => defined({ script_id: first(c.script) }),
  },
  {
    type: "event.match", label: "イベントの内容",
    fields: [{ key: "path", label: "項目", kind: "event_path" }, op, { key: "value", label: "値", kind: "event_value" }],
    skeleton: (c, eventType) => {
      const member = eventMembers(eventType)[0];
      return member ? { path: member.path, op: "eq", value: eventValueDefault(member.kind, c) } : { path: "", op: "eq", value: "" };
    },
  },
  {
    type: "dice.result", label: "ダイスの結果",
    fields: [{ key: "path", label: "項目", kind: "text" }, op, { key: "value", label: "値", kind: "value" }],
    skeleton: () => ({ path: "total", op: "gte", value: 10 }),
  },
  {
    type: "character.owner", label: "キャラクターの持ち主",
    fields: [{ key: "character_id", label: "キャラクター", kind: "character" }, { key: "value", label: "持ち主である", kind: "boolean" }],
    skeleton: (c) => ({ character_id: first(c.character) ?? "", value: true }),
  },
];

export function conditionEntry(type: unknown): ConditionEntry | undefined {
  return CONDITIONS.find((c) => c.type === (typeof type === "string" ? type : "state.compare"));
}

export function newCondition(type: string, choices: Choices, eventType?: unknown): Record<string, unknown> | null {
  const entry = conditionEntry(type);
  return entry ? { type, ...entry.skeleton(choices, eventType) } : null;
}

// The leaves the section edits: a single leaf, or the leaves of a top "all".
export function conditionLeaves(condition: unknown): Record<string, unknown>[] {
  if (!isRecord(condition)) return [];
  if (Array.isArray(condition.all)) return condition.all.filter(isRecord);
  if ("any" in condition || "not" in condition) return [];
  return [condition];
}

export function conditionOf(leaves: Record<string, unknown>[]): Record<string, unknown> | null {
  if (leaves.length === 0) return null;
  return leaves.length === 1 ? leaves[0] : { all: leaves };
}

function conditionObjects(condition: unknown, out: string[], depth = 0): void {
  if (!isRecord(condition) || depth > 16) return;
  for (const key of ["all", "any"]) {
    const list = condition[key];
    if (Array.isArray(list)) return list.forEach((c) => conditionObjects(c, out, depth + 1));
  }
  if ("not" in condition) return conditionObjects(condition.not, out, depth + 1);
  if (condition.type === "object.state" && typeof condition.object_id === "string") out.push(condition.object_id);
}

// --- capabilities -------------------------------------------------------

const OBJECT_KEYS = ["target_object_id", "template_object_id", "parent_id"] as const;

// The (collection, id) references of a value, in the order the document
// rules find them: scenes, cut-ins and assets, members in key order.
export function actionReferences(value: unknown, out: [string, string][] = [], depth = 0): [string, string][] {
  if (depth > 64) return out;
  if (Array.isArray(value)) {
    for (const v of value) actionReferences(v, out, depth + 1);
    return out;
  }
  if (!isRecord(value)) return out;
  for (const key of Object.keys(value).sort()) {
    const member = value[key];
    if (key === "scene_id") {
      if (typeof member === "string") out.push(["scenes", member]);
    } else if (key === "cutin_id") {
      if (typeof member === "string") out.push(["cutins", member]);
    } else if (key === "asset_id" || key.endsWith("_asset_id")) {
      if (typeof member === "string") out.push(["assets", member]);
    } else if (key === "asset_ids") {
      if (Array.isArray(member)) for (const id of member) if (typeof id === "string") out.push(["assets", id]);
    } else if (key !== "body") {
      actionReferences(member, out, depth + 1);
    }
  }
  return out;
}

function sortedUnique(values: Iterable<string>): string[] {
  return [...new Set(values)].sort();
}

function scriptActions(document: unknown, scriptId: unknown): string[] {
  if (typeof scriptId !== "string") return [];
  const script = collection(document, "lua_scripts")[scriptId];
  const allowed = isRecord(script) && Array.isArray(script.allowed_actions) ? script.allowed_actions : [];
  return allowed.filter((a): a is string => typeof a === "string" && (a === "event.emit" || actionEntry(a) !== undefined));
}

// The capabilities `automation` must grant itself: every action type it
// holds (timeline steps too), every object an action or a condition names,
// and every scene, cut-in and asset its actions reference. A Lua script's
// declared actions are granted too, except those the author took off
// before (they were in `before`'s script but not in its grant); other
// members the author gave the capabilities are kept.
export function grantedCapabilities(automation: Record<string, unknown>, document: unknown, before?: Record<string, unknown>): Record<string, unknown> {
  const actions = expandedActions(automation.actions);
  const kept = isRecord(automation.capabilities) ? { ...automation.capabilities } : {};
  const types = actions.map((a) => a.type).filter((t): t is string => typeof t === "string");
  let fromScript = scriptActions(document, automation.script_id);
  const earlier = before && isRecord(before.capabilities) && Array.isArray(before.capabilities.actions) ? before.capabilities.actions : null;
  if (before && earlier && before.script_id === automation.script_id) {
    const offered = new Set(scriptActions(document, before.script_id));
    fromScript = fromScript.filter((a) => !offered.has(a) || earlier.includes(a));
  }
  const objects: string[] = [];
  for (const action of actions) for (const key of OBJECT_KEYS) if (typeof action[key] === "string") objects.push(action[key] as string);
  conditionObjects(automation.condition, objects);
  const refs = actionReferences(automation.actions);
  const granted: Record<string, unknown> = { ...kept, actions: sortedUnique([...types, ...fromScript]) };
  const lists: [string, string[]][] = [
    ["objects", objects],
    ["scenes", refs.filter(([c]) => c === "scenes").map(([, id]) => id)],
    ["cutins", refs.filter(([c]) => c === "cutins").map(([, id]) => id)],
    ["assets", refs.filter(([c]) => c === "assets").map(([, id]) => id)],
  ];
  for (const [name, ids] of lists) {
    if (ids.length > 0) granted[name] = sortedUnique(ids);
    else delete granted[name];
  }
  return granted;
}

// The script's declared actions the author may take off the grant.
export function narrowableActions(automation: Record<string, unknown>, document: unknown): string[] {
  const needed = new Set(expandedActions(automation.actions).map((a) => a.type));
  return sortedUnique(scriptActions(document, automation.script_id).filter((a) => !needed.has(a)));
}

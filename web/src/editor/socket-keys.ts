// What a socket accepts. The play lets any carried object into any socket
// and then raises "socket.inserted"; a lock that opens for its key alone is
// a gimmick answering that event whose condition compares the object put
// in ("payload.object_id") with the key. The socket's inspector lists those
// gimmicks and the object each one accepts, and a change there is that
// gimmick's condition changed: one upsert of the gimmick, one undo.

import { isRecord, objectsOf } from "../scene/document";
import { objectScenes } from "../scene/membership";
import { type Automation, automationsOf, titleOf } from "./gimmick-edits";
import { type Choice, conditionLeaves, conditionOf, grantedCapabilities } from "./gimmick-skeletons";
import { objectChoicesInTreeOrder } from "./object-choices";

export const SOCKET_KEY_TEXT = {
  heading: "受け入れる物",
  any: "どの物体でも",
  noKeys: "つかめる物体がありません。物体の「使い方」で「つかめる」をオンにすると、ここで選べます。",
  none: "差し込み口はどの物体でも受け入れます。決まった物だけで動かすには、ギミックを「差し込み口に入れたとき」でこの差し込み口に作ると、ここでその物を選べます。",
  gimmick: (title: string) => `「${title}」`,
} as const;

export const INSERTED_PATH = "payload.object_id";

export interface SocketGimmick {
  id: string;
  title: string;
  // The object the gimmick answers, or null for any.
  accepts: string | null;
}

function isKeyLeaf(leaf: Record<string, unknown>): boolean {
  return leaf.type === "event.match" && leaf.path === INSERTED_PATH && (leaf.op === undefined || leaf.op === "eq") && typeof leaf.value === "string";
}

function answersSocket(automation: Automation, socketId: string): boolean {
  const trigger = isRecord(automation.trigger) ? automation.trigger : {};
  return trigger.type === "socket.inserted" && trigger.object_id === socketId;
}

// The gimmicks that answer an object put into the socket, in id order (the
// play's), each with the object its condition accepts.
export function socketGimmicks(document: unknown, socketId: string): SocketGimmick[] {
  const automations = automationsOf(document);
  return Object.keys(automations)
    .sort()
    .filter((id) => answersSocket(automations[id], socketId))
    .map((id) => {
      const leaf = conditionLeaves(automations[id].condition).find(isKeyLeaf);
      return { id, title: titleOf(automations[id], id), accepts: leaf ? (leaf.value as string) : null };
    });
}

// What can be put into a socket: the objects the play lets a player carry
// (grabbable), the socket's scene's first, each named with its parent.
export function keyChoices(document: unknown, socketId: string): Choice[] {
  const objects = objectsOf(document);
  const scene = objectScenes(objects).get(socketId);
  const grabbable = (id: string) => {
    const components = objects[id]?.components;
    return isRecord(components) && isRecord(components.interaction) && components.interaction.grabbable === true;
  };
  return objectChoicesInTreeOrder(document, typeof scene === "string" ? scene : null).filter((c) => c.id !== socketId && grabbable(c.id));
}

// The gimmick answering `objectId` alone (null: any object): its condition
// comparing the object put in is set, added first or taken off; its other
// conditions stay (a condition the section cannot list, "any" or "not" at
// its top, is kept whole beside the new one).
export function withAcceptedObject(automation: Automation, objectId: string | null, document: unknown): Automation {
  const leaf = { type: "event.match", path: INSERTED_PATH, op: "eq", value: objectId };
  const unlisted = isRecord(automation.condition) && conditionLeaves(automation.condition).length === 0;
  const leaves = conditionLeaves(automation.condition).map((l) => ({ ...l }));
  const at = leaves.findIndex(isKeyLeaf);
  if (objectId === null) {
    if (at < 0) return automation;
    leaves.splice(at, 1);
  } else if (unlisted) {
    leaves.push(leaf, automation.condition as Record<string, unknown>);
  } else if (at >= 0) {
    leaves[at] = leaf;
  } else {
    leaves.unshift(leaf);
  }
  const { condition: _condition, ...rest } = automation;
  const condition = unlisted && objectId !== null ? { all: leaves } : conditionOf(leaves);
  const next = condition ? { ...rest, condition } : rest;
  return { ...next, capabilities: grantedCapabilities(next, document, automation) };
}

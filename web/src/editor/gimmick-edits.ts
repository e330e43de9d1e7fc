// The gimmicks section's model: the list it shows of the draft's
// automations, and the one edit batch each author change makes (an
// "automation.upsert" of the whole changed automation, or an
// "automation.delete"). Every change that touches actions or conditions
// grants the capabilities they need again (`grantedCapabilities`), so a
// gimmick made here passes the document rules as it is.

import { readJsonObject } from "./json-text";
import { isRecord } from "../scene/document";
import type { DraftCommand, DraftRevisions, OperationIds } from "./edit-commands";
import {
  actionEntry,
  conditionLeaves,
  conditionOf,
  eventLabel,
  eventEntry,
  eventValueDefault,
  expandedActions,
  grantedCapabilities,
  newAction,
  newCondition,
  retargeted,
  stepFor,
  triggerFor,
  type Choices,
} from "./gimmick-skeletons";
import { eventMember, SCENE_PATH } from "./event-members";

export type Automation = Record<string, unknown>;

export interface GimmickRow {
  id: string;
  title: string;
  event: string;
  enabled: boolean;
  actionCount: number;
}

export function automationsOf(document: unknown): Record<string, Automation> {
  const map = isRecord(document) ? document.automations : undefined;
  if (!isRecord(map)) return {};
  return Object.fromEntries(Object.entries(map).filter((e): e is [string, Automation] => isRecord(e[1])));
}

// The name the author and the play's log read: `title`, else `name`, else the id.
export function titleOf(automation: Automation, id: string): string {
  const title = [automation.title, automation.name].find((v) => typeof v === "string" && v !== "");
  return typeof title === "string" ? title : id;
}

// Absent means enabled, as the play reads it.
function isEnabled(automation: Automation): boolean {
  return automation.enabled !== false;
}

// In id order, the order the play checks them in.
export function gimmickRows(document: unknown): GimmickRow[] {
  const automations = automationsOf(document);
  return Object.keys(automations)
    .sort()
    .map((id) => gimmickRow(id, automations[id]));
}

// One gimmick's row: an edit of a stored gimmick changes its row alone
// (the rows are in id order, which no edit of a gimmick changes).
export function gimmickRow(id: string, automation: Automation): GimmickRow {
  return {
    id,
    title: titleOf(automation, id),
    event: eventLabel(isRecord(automation.trigger) ? automation.trigger.type : undefined),
    enabled: isEnabled(automation),
    actionCount: Array.isArray(automation.actions) ? automation.actions.length : 0,
  };
}

// The display ids the draft's gimmicks already give to what they start.
export function takenIds(document: unknown): Set<string> {
  const taken = new Set<string>();
  for (const a of Object.values(automationsOf(document))) {
    for (const action of expandedActions(a.actions)) if (typeof action.id === "string") taken.add(action.id);
  }
  return taken;
}

// --- commands -----------------------------------------------------------

function automationRevision(draft: DraftRevisions, id: string): number {
  const revisions = isRecord(draft.entity_revisions) ? draft.entity_revisions : {};
  const value = revisions["automation:" + id];
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : 0;
}

function batch(draft: DraftRevisions, operation: Record<string, unknown> & { type: string }, id: string, ids: OperationIds): DraftCommand {
  return {
    operation_id: ids(),
    type: "edit.batch",
    payload: { operations: [operation] },
    preconditions: [{ entity_type: "automation", entity_id: id, revision: automationRevision(draft, id) }],
  };
}

export function upsertAutomation(draft: DraftRevisions, id: string, automation: Automation, ids: OperationIds): DraftCommand {
  return batch(draft, { type: "automation.upsert", automation_id: id, value: { ...automation, id } }, id, ids);
}

export function deleteAutomation(draft: DraftRevisions, id: string, ids: OperationIds): DraftCommand {
  return batch(draft, { type: "automation.delete", automation_id: id }, id, ids);
}

// A new automation id: "automation_" and 24 hex digits, not in the draft.
export function newAutomationId(document: unknown, random: () => string): string {
  const taken = automationsOf(document);
  for (;;) {
    const id = "automation_" + random();
    if (!Object.hasOwn(taken, id)) return id;
  }
}

// A new gimmick for the event chosen: no actions yet, enabled. A manual
// gimmick runs in the scene the author is looking at. Null when the event
// needs a target that is missing.
export function newGimmick(
  title: string,
  eventType: string,
  target: string | number | null,
  sceneId: string | null,
): Automation | null {
  const trigger = triggerFor(eventType, target);
  if (!trigger) return null;
  const automation: Automation = { title, enabled: true, trigger, actions: [], capabilities: { actions: [] } };
  if (eventEntry(eventType)?.target === "scene" && typeof target === "string" && target !== "") {
    automation.condition = sceneLeaf(target);
  }
  if (eventEntry(eventType)?.target === "manual") {
    if (!sceneId) return null;
    automation.scene_id = sceneId;
  }
  return automation;
}

// --- changes to one automation (each then sent as one upsert) -----------

function regranted(next: Automation, before: Automation, document: unknown): Automation {
  return { ...next, capabilities: grantedCapabilities(next, document, before) };
}

export function renamed(a: Automation, title: string): Automation {
  const { name: _name, ...rest } = a;
  return { ...rest, title };
}

export function withEnabled(a: Automation, enabled: boolean): Automation {
  return { ...a, enabled };
}

export function duplicated(a: Automation, copyTitle: (title: string) => string, id: string): Automation {
  return renamed(structuredClone(a), copyTitle(titleOf(a, id)));
}

// A manual gimmick asks the game master before it runs (a missing member
// counts as not asking, and unticking leaves it out).
export function withConfirmation(a: Automation, confirm: boolean): Automation {
  const { confirm_before_run: _c, ...rest } = a;
  return confirm ? { ...rest, confirm_before_run: true } : rest;
}

export function asksBeforeRun(a: Automation): boolean {
  return a.confirm_before_run === true;
}

// The scene a manual gimmick runs in.
export function withManualScene(a: Automation, sceneId: string): Automation {
  return { ...a, scene_id: sceneId };
}

// A gimmick turned manual runs in the scene shown, unless it names one.
export function withTrigger(a: Automation, eventType: string, target: string | number | null, sceneId: string | null): Automation | null {
  const trigger = triggerFor(eventType, target);
  if (!trigger) return null;
  if (eventEntry(eventType)?.target !== "manual" || typeof a.scene_id === "string") return { ...a, trigger };
  return sceneId ? { ...a, trigger, scene_id: sceneId } : null;
}

// --- the scene a scene event answers ---------------------------------

function sceneLeaf(sceneId: string): Record<string, unknown> {
  return { type: "event.match", path: SCENE_PATH, op: "eq", value: sceneId };
}

function isSceneLeaf(leaf: Record<string, unknown>): boolean {
  return leaf.type === "event.match" && leaf.path === SCENE_PATH && (leaf.op === undefined || leaf.op === "eq") && typeof leaf.value === "string";
}

// The scene the gimmick's conditions ask for, or null for any scene.
export function sceneTargetOf(a: Automation): string | null {
  const leaf = conditionLeaves(a.condition).find(isSceneLeaf);
  return leaf ? (leaf.value as string) : null;
}

// The gimmick answering the start of one scene (or of any, with null):
// the condition comparing the started scene is set, added or taken off.
export function withSceneTarget(a: Automation, sceneId: string | null, document: unknown): Automation {
  const leaves = conditionLeaves(a.condition).map((l) => ({ ...l }));
  const at = leaves.findIndex(isSceneLeaf);
  if (sceneId === null) {
    if (at < 0) return a;
    leaves.splice(at, 1);
  } else if (at >= 0) {
    leaves[at] = sceneLeaf(sceneId);
  } else {
    leaves.unshift(sceneLeaf(sceneId));
  }
  const { condition: _c, ...rest } = a;
  const condition = conditionOf(leaves);
  return regranted(condition ? { ...rest, condition } : rest, a, document);
}

function actionsOf(a: Automation): Record<string, unknown>[] {
  return Array.isArray(a.actions) ? a.actions.map((x) => (isRecord(x) ? x : {})) : [];
}

// `firstStep`: the action type of a new timeline's first step.
export function withAddedAction(
  a: Automation,
  type: string,
  choices: Choices,
  taken: ReadonlySet<string>,
  document: unknown,
  firstStep?: string,
): Automation | null {
  const action = newAction(type, choices, taken, document, firstStep);
  if (!action) return null;
  return regranted({ ...a, actions: [...actionsOf(a), action] }, a, document);
}

export function withoutAction(a: Automation, index: number, document: unknown): Automation {
  return regranted({ ...a, actions: actionsOf(a).filter((_, i) => i !== index) }, a, document);
}

export function withMovedAction(a: Automation, index: number, by: -1 | 1): Automation {
  const actions = actionsOf(a);
  const to = index + by;
  if (to < 0 || to >= actions.length) return a;
  [actions[index], actions[to]] = [actions[to], actions[index]];
  return { ...a, actions };
}

// A member of one action (or of one timeline step's action, `step` ≥ 0)
// set to `value`; undefined removes it. Another target is `retargeted`:
// a move then starts from where the new target stands.
export function withActionField(a: Automation, index: number, step: number | null, key: string, value: unknown, document: unknown): Automation {
  const actions = actionsOf(a).map((x) => structuredClone(x));
  const action = actions[index];
  if (!action) return a;
  const place = step === null ? action : stepAction(action, step);
  if (!place) return a;
  if (value === undefined) delete place[key];
  else if (key === TARGET_KEY && typeof value === "string") Object.assign(place, retargeted(place, value, document));
  else place[key] = value;
  return regranted({ ...a, actions }, a, document);
}

const TARGET_KEY = "target_object_id";

function stepAction(action: Record<string, unknown>, step: number): Record<string, unknown> | null {
  const steps = Array.isArray(action.steps) ? action.steps : [];
  const entry = steps[step];
  return isRecord(entry) && isRecord(entry.action) ? entry.action : null;
}

function stepsOf(action: Record<string, unknown>): Record<string, unknown>[] {
  return Array.isArray(action.steps) ? action.steps.map((s) => (isRecord(s) ? { ...s } : {})) : [];
}

function atMsOf(step: Record<string, unknown>): number {
  return typeof step.at_ms === "number" && Number.isInteger(step.at_ms) ? step.at_ms : 0;
}

// Steps stay in time order (the document rules ask for it); equal times
// keep their order.
function ordered(steps: Record<string, unknown>[]): Record<string, unknown>[] {
  return steps.map((s, i) => [s, i] as const).sort((x, y) => atMsOf(x[0]) - atMsOf(y[0]) || x[1] - y[1]).map(([s]) => s);
}

export function withAddedStep(a: Automation, index: number, type: string, atMs: number, choices: Choices, taken: ReadonlySet<string>, document: unknown): Automation {
  const actions = actionsOf(a);
  const action = actions[index];
  if (!action || action.type !== "timeline.start" || !actionEntry(type) || type.startsWith("timeline.")) return a;
  if (stepsOf(action).length >= MAX_TIMELINE_STEPS) return a;
  actions[index] = { ...action, steps: ordered([...stepsOf(action), stepFor(type, atMs, choices, taken, document)]) };
  return regranted({ ...a, actions }, a, document);
}

// A timeline holds 1 to 128 steps (the draft refuses any other number).
export const MAX_TIMELINE_STEPS = 128;

export const STEP_TEXT = {
  lastStep: "タイムラインには段階が1つ以上必要です。別の段階を追加してから削除してください。",
  fullSteps: `タイムラインの段階は${MAX_TIMELINE_STEPS}までです。`,
} as const;

// Why the timeline's steps cannot be removed or added to, or null when
// they can.
export function stepRemovalRefusal(action: Record<string, unknown>): string | null {
  return stepsOf(action).length <= 1 ? STEP_TEXT.lastStep : null;
}

export function stepAdditionRefusal(action: Record<string, unknown>): string | null {
  return stepsOf(action).length >= MAX_TIMELINE_STEPS ? STEP_TEXT.fullSteps : null;
}

export function withoutStep(a: Automation, index: number, step: number, document: unknown): Automation {
  const actions = actionsOf(a);
  const action = actions[index];
  if (!action || stepRemovalRefusal(action) !== null) return a;
  actions[index] = { ...action, steps: stepsOf(action).filter((_, i) => i !== step) };
  return regranted({ ...a, actions }, a, document);
}

export function withStepTime(a: Automation, index: number, step: number, atMs: number): Automation {
  const actions = actionsOf(a);
  const action = actions[index];
  if (!action) return a;
  const steps = stepsOf(action);
  if (!steps[step]) return a;
  steps[step] = { ...steps[step], at_ms: atMs };
  actions[index] = { ...action, steps: ordered(steps) };
  return { ...a, actions };
}

export function withAddedCondition(a: Automation, type: string, choices: Choices, document: unknown): Automation | null {
  const leaf = newCondition(type, choices, isRecord(a.trigger) ? a.trigger.type : undefined);
  if (!leaf) return null;
  return regranted({ ...a, condition: conditionOf([...conditionLeaves(a.condition), leaf]) }, a, document);
}

export function withoutCondition(a: Automation, index: number, document: unknown): Automation {
  const leaves = conditionLeaves(a.condition).filter((_, i) => i !== index);
  const { condition: _c, ...rest } = a;
  const condition = conditionOf(leaves);
  return regranted(condition ? { ...rest, condition } : rest, a, document);
}

// A condition on a member of the event that the gimmick's event does not
// carry (left by a change of trigger, or typed in the JSON) is never met,
// and the gimmick never acts.
export const CONDITION_TEXT = {
  neverMet: "このきっかけのイベントにはこの項目がないため、この条件が満たされることはありません。",
  removeNeverMet: "この条件を削除",
} as const;

export function neverMetConditions(a: Automation): number[] {
  const eventType = isRecord(a.trigger) ? a.trigger.type : undefined;
  return conditionLeaves(a.condition).flatMap((leaf, i) =>
    leaf.type === "event.match" && typeof leaf.path === "string" && leaf.path !== "" && !eventMember(eventType, leaf.path) ? [i] : []);
}

export function withConditionField(a: Automation, index: number, key: string, value: unknown, document: unknown): Automation {
  const leaves = conditionLeaves(a.condition).map((l) => ({ ...l }));
  if (!leaves[index]) return a;
  if (value === undefined) delete leaves[index][key];
  else leaves[index][key] = value;
  return regranted({ ...a, condition: conditionOf(leaves) }, a, document);
}

// The member of the event a condition compares: its value starts as the
// first of the member's own list (a scene compared with a scene).
export function withEventPath(a: Automation, index: number, path: string, choices: Choices, document: unknown): Automation {
  const leaves = conditionLeaves(a.condition).map((l) => ({ ...l }));
  if (!leaves[index]) return a;
  const member = eventMember(isRecord(a.trigger) ? a.trigger.type : undefined, path);
  leaves[index].path = path;
  if (member) leaves[index].value = eventValueDefault(member.kind, choices);
  return regranted({ ...a, condition: conditionOf(leaves) }, a, document);
}

export function withScript(a: Automation, scriptId: string | null, document: unknown): Automation {
  const { script_id: _s, ...rest } = a;
  return regranted(scriptId ? { ...rest, script_id: scriptId } : rest, a, document);
}

// The author takes one of the script's actions off the grant, or gives it back.
export function withScriptAction(a: Automation, type: string, granted: boolean): Automation {
  const capabilities = isRecord(a.capabilities) ? { ...a.capabilities } : {};
  const actions = Array.isArray(capabilities.actions) ? capabilities.actions.filter((t) => t !== type) : [];
  capabilities.actions = granted ? [...actions, type].sort() : actions;
  return { ...a, capabilities };
}

// The automation as the author typed it in the JSON field: it must be an
// object; its id stays the one it is stored under.
export const JSON_REFUSAL = "ギミックのJSONを確認してください。";

export function fromJsonText(text: string): Automation | string {
  return readJsonObject(text) ?? JSON_REFUSAL;
}

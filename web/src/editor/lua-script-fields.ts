// The actions a Lua script declares it may emit ("allowed_actions"), as the
// scripts section's checkboxes offer them: every action type a gimmick can
// hold, labelled as the gimmicks section labels it. Without a declared
// action a script can only write log lines, so this is the author's way to
// a script that does something. A change gives the whole script again (an
// upsert replaces the entry); every other member is kept as it is. The
// gimmicks that run the script are granted what it now declares in the
// same batch, so a tick takes effect without opening each gimmick again.

import type { EditOperation } from "./edit-commands";
import { automationsOf } from "./gimmick-edits";
import { ACTIONS, actionLabel, expandedActions } from "./gimmick-skeletons";
import { isRecord } from "../scene/document";

export interface ScriptAction {
  type: string;
  label: string;
}

// In the order of the gimmicks section's action menu.
export const SCRIPT_ACTIONS: readonly ScriptAction[] = ACTIONS.map((a) => ({ type: a.type, label: actionLabel(a.type) }));

// What the list of actions says beneath it about writing the script: how
// to read a variable that may have no value yet (state.get of one raises
// an error, and nothing in the sandbox can catch it), and what the
// sandbox leaves out of Lua.
export const SCRIPT_NOTES: readonly string[] = [
  "state.get(範囲, 名前) は、まだ値のない変数を読むと「State variable is undefined」で止まります。" +
    "「or 0」では防げず、pcall もないので、読む前に値を入れておいてください。" +
    "たとえば「シーンが始まったとき」のギミックに「状態を設定する」（値 0）を置きます。",
  "数を数えるだけなら、Lua で読まずに emit.action({type = \"state.increment\", scope = \"session\", key = \"回数\", value = 1}) を出します。" +
    "値のない変数は 0 から増えます（「状態を増やす」を許可してください）。",
  "使えない関数: pcall、xpcall、print、load、loadfile、dofile、require、collectgarbage。" +
    "io、os、debug、package、coroutine のライブラリもありません（使えるのは基本関数と table、string、utf8、math）。" +
    "setmetatable に __gc は渡せません。",
];

// The text elements of the script's declared actions, in their order.
export function allowedActionsOf(script: Record<string, unknown>): string[] {
  const list = script.allowed_actions;
  return Array.isArray(list) ? list.filter((a): a is string => typeof a === "string") : [];
}

// The script with `type` declared (appended after the ones it has) or no
// longer declared; a list left empty is taken out, as a new script has none.
// Elements the section does not offer (or that are not texts) stay as they
// are, so that the document rules, not the page, judge them.
export function withAllowedAction(script: Record<string, unknown>, type: string, allowed: boolean): Record<string, unknown> {
  const list = Array.isArray(script.allowed_actions) ? script.allowed_actions : [];
  const has = list.includes(type);
  if (allowed === has) return script;
  const next = allowed ? [...list, type] : list.filter((a) => a !== type);
  const rest = { ...script };
  delete rest.allowed_actions;
  return next.length > 0 ? { ...rest, allowed_actions: next } : rest;
}

// The "automation.upsert" of each gimmick running the script `scriptId`
// whose grant changes when the script's declared actions go from those of
// `before` to those of `after`: an action newly declared is granted, one no
// longer declared is taken off unless the gimmick's own actions need it.
// What the author took off the grant before stays off.
export function regrantedGimmicks(
  document: unknown,
  scriptId: string,
  before: Record<string, unknown>,
  after: Record<string, unknown>,
): EditOperation[] {
  const had = new Set(allowedActionsOf(before));
  const has = new Set(allowedActionsOf(after));
  const added = [...has].filter((a) => !had.has(a));
  const removed = new Set([...had].filter((a) => !has.has(a)));
  const operations: EditOperation[] = [];
  for (const [id, automation] of Object.entries(automationsOf(document))) {
    if (!isRecord(automation) || automation.script_id !== scriptId) continue;
    const capabilities = isRecord(automation.capabilities) ? automation.capabilities : {};
    const granted = Array.isArray(capabilities.actions) ? capabilities.actions : [];
    const needed = new Set(expandedActions(automation.actions).map((a) => a.type));
    const kept = granted.filter((a) => !(typeof a === "string" && removed.has(a) && !needed.has(a)));
    const actions = [...new Set([...kept, ...added])].sort();
    if (actions.length === granted.length && actions.every((a) => granted.includes(a))) continue;
    operations.push({ type: "automation.upsert", automation_id: id, value: { ...automation, id, capabilities: { ...capabilities, actions } } });
  }
  return operations;
}

// The actions a Lua script declares it may emit ("allowed_actions"), as the
// scripts section's checkboxes offer them: every action type a gimmick can
// hold, labelled as the gimmicks section labels it. Without a declared
// action a script can only write log lines, so this is the author's way to
// a script that does something. A change gives the whole script again (an
// upsert replaces the entry); every other member is kept as it is.

import { ACTIONS, actionLabel } from "./gimmick-skeletons";

export interface ScriptAction {
  type: string;
  label: string;
}

// In the order of the gimmicks section's action menu.
export const SCRIPT_ACTIONS: readonly ScriptAction[] = ACTIONS.map((a) => ({ type: a.type, label: actionLabel(a.type) }));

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

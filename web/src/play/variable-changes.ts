// The variables a console run changed, as the author reads them: one line
// per variable, its scope, its name and its new value ("セッション変数: 扉 =
// true"), or that it is gone. The run's answer carries the whole variables
// member before and after; only what differs is listed.

import { isRecord } from "../scene/document";

export const VARIABLE_SCOPES: readonly { key: string; label: string }[] = [
  { key: "session", label: "セッション変数" },
  { key: "scene", label: "シーン変数" },
];

export const REMOVED_VARIABLE = "（削除）";

// A value as JSON writes it, so a text "1" and a number 1 read apart.
function valueText(value: unknown): string {
  return JSON.stringify(value) ?? String(value);
}

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function variableChangeLines(before: unknown, after: unknown): string[] {
  const lines: string[] = [];
  for (const { key, label } of VARIABLE_SCOPES) {
    const old = isRecord(before) && isRecord(before[key]) ? before[key] : {};
    const now = isRecord(after) && isRecord(after[key]) ? after[key] : {};
    for (const name of [...new Set([...Object.keys(old), ...Object.keys(now)])].sort()) {
      if (!(name in now)) lines.push(`${label}: ${name}${REMOVED_VARIABLE}`);
      else if (!(name in old) || !same(old[name], now[name])) lines.push(`${label}: ${name} = ${valueText(now[name])}`);
    }
  }
  return lines;
}

// A refusal of a script by the world-script check, read for the author:
// the sandbox's text stays as it is (English), under a Japanese lead that
// names its kind and line ("Luaの構文エラー（3行目）").

import { refusalOf } from "./refusal";

const LEADS: Record<string, string> = {
  "syntax error": "Luaの構文エラー",
  "runtime error": "Luaの実行エラー",
  "memory error": "Luaのメモリ不足",
};

export interface LuaError {
  lead: string; // "Luaの構文エラー（3行目）"
  line: number | null;
  message: string; // the sandbox's own text, unchanged
}

const FORM = /^(syntax error|runtime error|memory error): ([\s\S]*)$/;
const LINE = /^world-script:(\d+): /;

// The script error a failure carries, or null when it is another refusal.
export function luaErrorOf(failure: unknown): LuaError | null {
  const refusal = refusalOf(failure);
  if (refusal.code !== "invalid_lua") return null;
  const match = FORM.exec(refusal.message);
  if (!match) return { lead: "Luaのエラー", line: null, message: refusal.message };
  const line = LINE.exec(match[2]);
  const number = line ? Number(line[1]) : null;
  const kind = LEADS[match[1]];
  return { lead: number === null ? kind : `${kind}（${number}行目）`, line: number, message: refusal.message };
}

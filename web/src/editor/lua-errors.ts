// A refusal of a script by the world-script check, read for the author:
// a Japanese lead that names its kind and line ("Luaの構文エラー（3行目）"),
// and what went wrong, a syntax error said in Japanese with Lua's words as
// its detail (lua-syntax.ts), any other as the sandbox gave it.

import { luaSyntaxText } from "./lua-syntax";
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
  text: string; // what the author reads after the lead and beside the line
}

const FORM = /^(syntax error|runtime error|memory error): ([\s\S]*)$/;
const LINE = /^world-script:(\d+): /;

// The script error a failure carries, or null when it is another refusal.
export function luaErrorOf(failure: unknown): LuaError | null {
  const refusal = refusalOf(failure);
  if (refusal.code !== "invalid_lua") return null;
  const match = FORM.exec(refusal.message);
  if (!match) return { lead: "Luaのエラー", line: null, message: refusal.message, text: refusal.message };
  const line = LINE.exec(match[2]);
  const number = line ? Number(line[1]) : null;
  const kind = LEADS[match[1]];
  const text = match[1] === "syntax error" ? luaSyntaxText(match[2].slice(line ? line[0].length : 0)) : refusal.message;
  return { lead: number === null ? kind : `${kind}（${number}行目）`, line: number, message: refusal.message, text };
}

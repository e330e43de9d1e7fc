// JSON as the author types it in a source editor: where the text first
// breaks the grammar, told in Japanese against its line, and whether an
// editor takes a newly stored value or keeps what the author typed.
//
// The web view's JSON.parse names no position in its message, so the
// fault is found by a scanner of the page's own. It walks the text once,
// without recursion (a deeply nested text cannot overflow the stack), and
// agrees with JSON.parse on what is JSON.

import { sameJson } from "./edit-commands";
import { isRecord } from "../scene/document";

type Fault = "empty" | "end" | "value" | "key" | "colon" | "object" | "array" | "string" | "escape" | "control" | "number" | "trailing";

const FAULT_TEXT: Record<Fault, string> = {
  empty: "値がありません",
  end: "JSONが途中で終わっています",
  value: "ここに値が必要です",
  key: "項目名を「\"」で囲んで書いてください",
  colon: "項目名のあとに「:」が必要です",
  object: "「,」か「}」が必要です",
  array: "「,」か「]」が必要です",
  string: "文字列が「\"」で閉じられていません",
  escape: "文字列の「\\」の使い方が正しくありません",
  control: "文字列の中に改行や制御文字は書けません",
  number: "数値の書き方が正しくありません",
  trailing: "値のあとに余分な文字があります",
};

export interface JsonSyntaxError {
  offset: number; // where the fault is, in UTF-16 units of the text
  line: number; // 1-based, counted as the editor counts lines
  message: string; // "JSONの構文エラー（3行目）: 「,」か「}」が必要です"
}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const ESCAPES = new Set(['"', "\\", "/", "b", "f", "n", "r", "t"]);
const HEX4 = /^[0-9a-fA-F]{4}$/;

function isSpace(c: string | undefined): boolean {
  return c === " " || c === "\t" || c === "\n" || c === "\r";
}

// The first fault of `text` and where it is, or null when it is JSON.
function firstFault(text: string): { at: number; fault: Fault } | null {
  const n = text.length;
  let i = 0;
  const open: Array<"{" | "["> = [];
  const skip = (): void => {
    while (i < n && isSpace(text[i])) i++;
  };
  // A string from the quote at i; i ends after the closing quote.
  const string = (): { at: number; fault: Fault } | null => {
    const start = i++;
    while (i < n) {
      const c = text[i];
      if (c === '"') {
        i++;
        return null;
      }
      if (c === "\\") {
        const next = text[i + 1];
        if (next === "u" && HEX4.test(text.slice(i + 2, i + 6))) i += 6;
        else if (next !== undefined && ESCAPES.has(next)) i += 2;
        else return { at: i, fault: "escape" };
      } else if (c === "\n" || c === "\r") {
        // A string broken by a line end is one left open on its line.
        return { at: start, fault: "string" };
      } else if (c.charCodeAt(0) < 0x20) {
        return { at: i, fault: "control" };
      } else {
        i++;
      }
    }
    return { at: start, fault: "string" };
  };
  // A member's name and its colon; i ends where its value starts.
  const key = (): { at: number; fault: Fault } | null => {
    skip();
    if (i >= n) return { at: i, fault: "end" };
    if (text[i] !== '"') return { at: i, fault: "key" };
    const bad = string();
    if (bad) return bad;
    skip();
    if (i >= n) return { at: i, fault: "end" };
    if (text[i] !== ":") return { at: i, fault: "colon" };
    i++;
    return null;
  };

  if (text.trim() === "") return { at: 0, fault: "empty" };
  for (;;) {
    // A value starts here.
    skip();
    if (i >= n) return { at: i, fault: "end" };
    const c = text[i];
    if (c === "{" || c === "[") {
      i++;
      skip();
      if (text[i] === (c === "{" ? "}" : "]")) {
        i++;
      } else {
        open.push(c);
        if (c === "{") {
          const bad = key();
          if (bad) return bad;
        }
        continue;
      }
    } else if (c === '"') {
      const bad = string();
      if (bad) return bad;
    } else if (c === "-" || (c >= "0" && c <= "9")) {
      NUMBER.lastIndex = i;
      const match = NUMBER.exec(text);
      if (!match) return { at: i, fault: "number" };
      i += match[0].length;
      if (/[0-9.eE+-]/.test(text[i] ?? "")) return { at: i, fault: "number" };
    } else {
      const word = ["true", "false", "null"].find((w) => text.startsWith(w, i));
      if (!word) return { at: i, fault: "value" };
      i += word.length;
    }
    // A value has ended: close what it ends, up to the next value.
    for (;;) {
      skip();
      const top = open.at(-1);
      if (top === undefined) return i < n ? { at: i, fault: "trailing" } : null;
      if (i >= n) return { at: i, fault: "end" };
      if (text[i] === ",") {
        i++;
        if (top === "{") {
          const bad = key();
          if (bad) return bad;
        }
        break;
      }
      if (text[i] !== (top === "{" ? "}" : "]")) return { at: i, fault: top === "{" ? "object" : "array" };
      i++;
      open.pop();
    }
  }
}

// The 1-based line of `offset`, lines ending at "\r\n", "\r" or "\n".
export function lineAt(text: string, offset: number): number {
  let line = 1;
  for (let i = 0; i < offset && i < text.length; i++) {
    if (text[i] === "\n" || (text[i] === "\r" && text[i + 1] !== "\n")) line++;
  }
  return line;
}

export function jsonSyntaxError(text: string): JsonSyntaxError | null {
  const found = firstFault(text);
  if (!found) return null;
  const line = lineAt(text, found.at);
  return { offset: found.at, line, message: `JSONの構文エラー（${line}行目）: ${FAULT_TEXT[found.fault]}` };
}

// The value of `text`, or where it breaks the grammar.
export function readJson(text: string): { value: unknown } | { error: JsonSyntaxError } {
  try {
    return { value: JSON.parse(text) as unknown };
  } catch {
    // The scanner finds every text JSON.parse refuses; the first line
    // stands in should the two ever disagree.
    return { error: jsonSyntaxError(text) ?? { offset: 0, line: 1, message: `JSONの構文エラー（1行目）: ${FAULT_TEXT.value}` } };
  }
}

// The JSON object `text` holds; null when it is no JSON (its fault is
// `readJson`'s) or a value of another kind.
export function readJsonObject(text: string): Record<string, unknown> | null {
  const read = readJson(text);
  return "value" in read && isRecord(read.value) ? read.value : null;
}

// Whether an editor that showed the stored text `shown`, and now holds
// `typed`, takes the newly stored `next` (as `nextText`). It does when the
// author changed nothing, typed what is now stored, or saved `typed` (as
// `saved`) and the entry has changed since (the draft keeps it in its own
// form). Otherwise the author's typing stays, so that a refusal or another
// entry's edit loses none of it.
export function takesStored(typed: string, shown: string, saved: string | null, next: unknown, nextText: string): boolean {
  if (typed === shown || (typed === saved && nextText !== shown)) return true;
  const read = readJson(typed);
  return "value" in read && sameJson(read.value, next);
}

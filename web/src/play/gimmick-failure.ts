// A gimmick run the session refused, as the author reads it. When a
// gimmick fails (its script stops, or one of its actions is refused), the
// host takes back the whole run, so the session's own log never holds it:
// the play reads the refusal ("ギミック「…」: runtime error: world-script:3:
// …") and lists it in the gimmick log itself, in Japanese, with the
// gimmick's name, the script's line and the reason, and says that none of
// its actions ran. The host names on the refusal's last line the other
// gimmicks of the run that did not run because of the failure ("この失敗の
// ため実行されなかったギミック: 「鈴を鳴らす」"): each is said too, so none is
// dropped without a word. No DOM here.

import { luaSyntaxText } from "../editor/lua-syntax";
import { isRecord } from "../scene/document";

export const GIMMICK_FAILURE_TEXT = {
  unnamed: "名前のないギミック",
  notRun: "このギミックの動作は実行されていません。",
  othersNotRun: (names: readonly string[]) => `この失敗のため、${names.map((n) => `「${n}」`).join("")}の動作も実行されていません。`,
  keptFromRunning: (name: string, failed: string) => `${name}: 「${failed}」の失敗のため実行されていません。`,
  line: (n: number) => `スクリプトの${n}行目で止まりました`,
  script: "スクリプトが止まりました",
  undefinedVariable: "まだ値のない変数を state.get で読みました（先に値を設定してください）",
  missingGlobal: (name: string) => `関数 ${name} はこの環境では使えません`,
  missingFunction: (name: string) => `関数 ${name} がありません`,
  indexNil: (name: string | null) => (name ? `値のない ${name} の中を読もうとしました` : "値のないものの中を読もうとしました"),
  arithmeticNil: (name: string | null) => (name ? `値のない ${name} で計算しようとしました` : "値のないもので計算しようとしました"),
  arithmetic: "数でない値で計算しようとしました",
  compare: "比べられない値どうしを比べました",
  concatenate: "つなげられない値をつなげようとしました",
  limit: "実行の上限を超えました（終わらない繰り返しがないか確かめてください）",
  memory: "使えるメモリの上限を超えました",
  denied: "このギミックに許されていない動作を出そうとしました",
} as const;

export interface GimmickFailure {
  // The gimmick as the host named it (its title).
  gimmick: string;
  // The script's line, when a script stopped and said where.
  line: number | null;
  // Why, in Japanese where the reason is one of the sandbox's own.
  reason: string;
  // The other gimmicks of the run, which did not run because of it.
  skipped: string[];
  // The log's whole line.
  text: string;
}

const PREFIX = /^ギミック「([\s\S]*?)」: ([\s\S]*)$/;
const NOT_RUN = /\nこの失敗のため実行されなかったギミック: ((?:「[^」]*」)+)$/;
const LUA_KIND = /^(runtime|syntax|memory) error: ([\s\S]*)$/;
// Where a script's chunk names a line: "world-script:3:" (with or without
// the quoted form Lua gives a chunk name it was not told to use as is).
const LOCATION = /(?:\[string ")?world-(?:script|predicate)(?:"\])?:(\d+):/;

// What a Lua error says, in the author's words.
function luaReason(kind: string, message: string): string {
  if (kind === "memory") return GIMMICK_FAILURE_TEXT.memory;
  if (kind === "syntax") return luaSyntaxText(message.replace(LOCATION, ""));
  const rules: [RegExp, (m: RegExpMatchArray) => string][] = [
    [/^State variable is undefined/, () => GIMMICK_FAILURE_TEXT.undefinedVariable],
    [/^Lua execution limit exceeded/, () => GIMMICK_FAILURE_TEXT.limit],
    [/^not enough memory/, () => GIMMICK_FAILURE_TEXT.memory],
    [/^Action denied/, () => GIMMICK_FAILURE_TEXT.denied],
    [/^attempt to call a nil value \(global '([^']+)'\)/, (m) => GIMMICK_FAILURE_TEXT.missingGlobal(m[1])],
    [/^attempt to call a nil value \((?:field|method) '([^']+)'\)/, (m) => GIMMICK_FAILURE_TEXT.missingFunction(m[1])],
    [/^attempt to index a nil value(?: \((?:global|local|field|upvalue) '([^']+)'\))?/, (m) => GIMMICK_FAILURE_TEXT.indexNil(m[1] ?? null)],
    [/^attempt to perform arithmetic on a nil value(?: \((?:global|local|field|upvalue) '([^']+)'\))?/, (m) => GIMMICK_FAILURE_TEXT.arithmeticNil(m[1] ?? null)],
    [/^attempt to perform arithmetic/, () => GIMMICK_FAILURE_TEXT.arithmetic],
    [/^attempt to compare/, () => GIMMICK_FAILURE_TEXT.compare],
    [/^attempt to concatenate/, () => GIMMICK_FAILURE_TEXT.concatenate],
  ];
  for (const [pattern, say] of rules) {
    const m = pattern.exec(message);
    if (m) return say(m);
  }
  return message;
}

// The failure a refusal text reports, or null when it is no gimmick's. The
// host names a gimmick without a title by its id; with the draft's
// gimmicks (`automations`) such a one is said to have no name instead.
export function gimmickFailure(refusal: string, automations: unknown = {}): GimmickFailure | null {
  const notRun = NOT_RUN.exec(refusal);
  const named = PREFIX.exec(notRun ? refusal.slice(0, notRun.index) : refusal);
  if (!named) return null;
  const said = (name: string): string => {
    const own = isRecord(automations) ? automations[name] : undefined;
    const untitled = isRecord(own) && !["title", "name"].some((k) => typeof own[k] === "string" && own[k] !== "");
    return untitled ? GIMMICK_FAILURE_TEXT.unnamed : name;
  };
  const gimmick = said(named[1]);
  const skipped = notRun ? [...notRun[1].matchAll(/「([^」]*)」/g)].map((m) => said(m[1])) : [];
  const rest = named[2];
  const lua = LUA_KIND.exec(rest);
  let line: number | null = null;
  let reason: string;
  if (lua) {
    // The traceback after the message names the line when the host
    // raised the error (state.get, a limit); a script's own error names
    // it before the message.
    const found = LOCATION.exec(lua[2]);
    line = found ? Number(found[1]) : null;
    const message = lua[2].split("\nstack traceback:")[0].replace(LOCATION, "").trim();
    reason = luaReason(lua[1], message);
  } else {
    reason = rest.trim();
  }
  const where = lua ? (line !== null ? GIMMICK_FAILURE_TEXT.line(line) : GIMMICK_FAILURE_TEXT.script) : null;
  const body = where !== null ? `${where}: ${reason}` : reason;
  const others = skipped.length > 0 ? GIMMICK_FAILURE_TEXT.othersNotRun(skipped) : "";
  const text = `${gimmick}: ${body.replace(/[。.]$/, "")}。${GIMMICK_FAILURE_TEXT.notRun}${others}`;
  return { gimmick, line, reason, skipped, text };
}
